// Address texts, byte order and the notification word helpers.
#include "winsock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace platform::winsock;

namespace {

// Builds the 32-bit value whose bytes sit in memory in the order a, b, c, d. This is network byte
// order on any host, so it can be compared directly with what inet_addr stores. For example,
// Network(127, 0, 0, 1) is held as the bytes 7F 00 00 01.
std::uint32_t Network(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t address;
    std::memcpy(&address, bytes, 4);
    return address;
}

struct AddressCase {
    const char* text;
    std::uint32_t address;
};

TEST(WinsockAddress, InetAddrReadsDottedAddressesAndRefusesTheRest) {
    // The parser accepts shortened forms: in "127.1" the last part fills the remaining three
    // bytes, and in "10.1.258" the value 258 (0x0102) fills two bytes as 1.2. A 0x prefix is read
    // as hex and a leading 0 as octal, so "010" is 8 and "08" is refused. Text after a space is
    // ignored, but text joined to the number ("4x") is refused. Any part too large for its bytes
    // is refused, as are extra dots and empty parts.
    const AddressCase cases[] = {
        {"127.0.0.1", Network(127, 0, 0, 1)},
        {"192.0.2.7", Network(192, 0, 2, 7)},
        {"0.0.0.0", INADDR_ANY},
        {"255.255.255.255", INADDR_NONE}, // the same value as "not an address"
        {"127.1", Network(127, 0, 0, 1)},
        {"10.1.258", Network(10, 1, 1, 2)},
        {"0x7f.0.0.1", Network(127, 0, 0, 1)},
        {"010.0.0.1", Network(8, 0, 0, 1)},
        {"1.2.3.4 trailing", Network(1, 2, 3, 4)},
        {"1.2.3.256", INADDR_NONE},
        {"1.2.3.4.5", INADDR_NONE},
        {"1.2.3.", INADDR_NONE},
        {"1..3.4", INADDR_NONE},
        {"08.1.1.1", INADDR_NONE},
        {"1.2.3.4x", INADDR_NONE},
        {"-1.2.3.4", INADDR_NONE},
        {"4294967296", INADDR_NONE},
        {"localhost", INADDR_NONE},
        {"", INADDR_NONE},
    };
    // Streaming the text names the failing case, because many cases expect the same INADDR_NONE.
    for (const AddressCase& c : cases)
        EXPECT_EQ(inet_addr(c.text), c.address) << '"' << c.text << '"';
    // A null pointer gives the same "not an address" result as bad text.
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}

TEST(WinsockAddress, InetNtoaWritesDottedText) {
    // Each text must survive the round trip through inet_addr and inet_ntoa unchanged, including
    // the all-ones address.
    for (const char* text : {"127.0.0.1", "192.0.2.7", "0.0.0.0", "255.255.255.255", "10.200.30.4"})
        EXPECT_STREQ(inet_ntoa(in_addr{inet_addr(text)}), text);
    // The address is printed in the order its bytes sit in memory, independent of host order.
    EXPECT_STREQ(inet_ntoa(in_addr{Network(1, 2, 3, 4)}), "1.2.3.4");
}

TEST(WinsockAddress, NetworkOrderPutsTheHighByteFirst) {
    const std::uint16_t port = htons(0x1234);
    // The bytes are read through memory so the test checks the actual layout, not just that ntohs
    // undoes htons.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&port);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(ntohs(port), 0x1234);
    EXPECT_EQ(htonl(0x7F000001), Network(127, 0, 0, 1));
    EXPECT_EQ(ntohl(Network(127, 0, 0, 1)), 0x7F000001u);
}

TEST(WinsockAddress, SelectReplyCarriesEventInTheLowAndErrorInTheHighWord) {
    const struct {
        long event;
        int error;
    } cases[] = {
        {FD_READ, 0}, {FD_CLOSE, WSAECONNRESET}, {FD_CONNECT, WSAECONNREFUSED}, {FD_ACCEPT, 0}};
    for (const auto& c : cases) {
        // The reply packs the event into the low 16 bits and the error into the high 16 bits. For
        // example, FD_CLOSE with WSAECONNRESET gives (WSAECONNRESET << 16) | FD_CLOSE, and the
        // accessor macros recover both parts.
        const auto reply = WSAMAKESELECTREPLY(c.event, c.error);
        EXPECT_EQ(reply & 0xFFFF, c.event);
        EXPECT_EQ(reply >> 16, c.error);
        EXPECT_EQ(WSAGETSELECTEVENT(reply), c.event);
        EXPECT_EQ(WSAGETSELECTERROR(reply), c.error);
    }
}

TEST(WinsockAddress, SocketAddressHasWinsocksLayout) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(21);
    address.sin_addr.s_addr = inet_addr("192.0.2.7");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
    // sin_family is stored in host order, so the bytes 2, 0 assume a little-endian host. Next come
    // port 21 in network order (0, 21), then the four address bytes, then eight zero bytes of
    // padding, 16 bytes in all.
    const std::uint8_t expected[16] = {2, 0, 0, 21, 192, 0, 2, 7, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
}

} // namespace
