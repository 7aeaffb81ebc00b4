// Address texts and byte order: inet_addr, inet_ntoa, htons, ntohs, htonl, ntohl.
#include "winsock_internal.h"

#include <bit>
#include <cstdio>

namespace platform::winsock {
namespace detail {
namespace {

// One part of a dotted address: decimal, octal with a leading 0, or hexadecimal with 0x.
bool ParsePart(const char*& text, std::uint32_t& value) {
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    } else if (text[0] == '0') {
        base = 8;
    }
    bool anyDigit = false;
    std::uint64_t result = 0;
    for (;; ++text) {
        const char c = *text;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        if (digit >= base)
            return false;
        result = result * base + digit;
        if (result > 0xFFFFFFFFu)
            return false;
        anyDigit = true;
    }
    value = static_cast<std::uint32_t>(result);
    return anyDigit;
}

} // namespace

bool ParseIPv4(const char* text, std::uint32_t& address) {
    if (!text)
        return false;
    std::uint32_t parts[4];
    int count = 0;
    const char* cursor = text;
    for (;;) {
        if (count == 4 || !ParsePart(cursor, parts[count]))
            return false;
        ++count;
        if (*cursor != '.')
            break;
        ++cursor;
    }
    // The text ends here, or at white space (what follows it does not count).
    if (*cursor != '\0' && *cursor != ' ' && *cursor != '\t' && *cursor != '\n')
        return false;
    // a.b.c.d; a.b.c (c 16 bits); a.b (b 24 bits); a (32 bits).
    std::uint32_t host = 0;
    for (int i = 0; i < count - 1; ++i) {
        if (parts[i] > 0xFF)
            return false;
        host |= parts[i] << (24 - 8 * i);
    }
    const std::uint32_t lastLimit = 0xFFFFFFFFu >> (8 * (count - 1));
    if (parts[count - 1] > lastLimit)
        return false;
    host |= parts[count - 1];
    address = (htonl)(host);
    return true;
}

bool IsLoopback(std::uint32_t address) {
    return ((ntohl)(address) >> 24) == 127;
}

bool TestBuildMayReach(std::uint32_t address) {
    const std::uint32_t host = (ntohl)(address);
    const std::uint32_t network = host & 0xFFFFFF00u;
    // The documentation networks: no router forwards them, so they exist only inside the
    // network namespaces that tests build (a player behind a NAT, a server that looks public).
    return IsLoopback(address) || network == 0xC0000200u /* 192.0.2.0/24 */ ||
           network == 0xC6336400u /* 198.51.100.0/24 */ ||
           network == 0xCB007100u /* 203.0.113.0/24 */;
}

} // namespace detail

std::uint32_t inet_addr(const char* text) {
    std::uint32_t address;
    return detail::ParseIPv4(text, address) ? address : INADDR_NONE;
}

char* inet_ntoa(in_addr address) {
    static thread_local char text[16];
    const std::uint32_t host = (ntohl)(address.s_addr);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", host >> 24, (host >> 16) & 0xFF,
                  (host >> 8) & 0xFF, host & 0xFF);
    return text;
}

std::uint16_t(htons)(std::uint16_t value) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::uint16_t>((value >> 8) | (value << 8));
    return value;
}

std::uint16_t(ntohs)(std::uint16_t value) {
    return (htons)(value);
}

std::uint32_t(htonl)(std::uint32_t value) {
    if constexpr (std::endian::native == std::endian::little)
        return ((value & 0xFF) << 24) | ((value & 0xFF00) << 8) | ((value >> 8) & 0xFF00) |
               (value >> 24);
    return value;
}

std::uint32_t(ntohl)(std::uint32_t value) {
    return (htonl)(value);
}

} // namespace platform::winsock
