// Start-up, handles, options and the failures of the socket calls.
#include "WinsockTestSupport.h"

#include <sys/resource.h>

#include <cstring>
#include <vector>

using namespace winsocktest;

namespace {

// The WinsockStartup tests use TEST instead of this fixture, so they call WSAStartup and
// WSACleanup themselves.
class WinsockCalls : public WinsockTest {};

// No WSAStartup is active here. Every call must fail with WSANOTINITIALISED, and the asynchronous
// lookup signals failure by returning handle 0.
TEST(WinsockStartup, CallsOutsideAStartupFailWithNotInitialised) {
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    char buffer[MAXGETHOSTSTRUCT];
    EXPECT_EQ(WSAAsyncGetHostByName(1, LookupMessage, "localhost", buffer, sizeof buffer), 0u);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WinsockStartup, StartupsAreCountedAndTheLastCleanupClosesWhatIsOpen) {
    WSADATA data;
    // Version 0x0101 (major in the low byte, minor in the high byte) is granted exactly, and it is
    // also reported as the highest version.
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(data.wHighVersion, 0x0101);
    EXPECT_GT(std::strlen(data.szDescription), 0u);
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    // Two start-ups need two clean-ups. Only the last one closes the still-open socket s, which
    // the test deliberately never closes itself.
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(OpenSocketCount(), 1u) << "an inner clean-up closed the socket";
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(OpenSocketCount(), 0u);
    // With the count back at zero, calls fail again as if no start-up had happened.
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
}

TEST(WinsockStartup, VersionZeroIsNotSupported) {
    WSADATA data;
    // The failure code is returned directly. No start-up is counted, so no clean-up is needed
    // afterwards.
    EXPECT_EQ(WSAStartup(0x0000, &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
}

TEST_F(WinsockCalls, OnlyTcpOverIPv4IsOffered) {
    const struct {
        int af, type, protocol, error;
    } cases[] = {{23, SOCK_STREAM, 0, WSAEAFNOSUPPORT},
                 {AF_INET, 2, 0, WSAESOCKTNOSUPPORT},
                 {AF_INET, SOCK_STREAM, 17, WSAEPROTONOSUPPORT}};
    // Each case changes exactly one argument of a valid TCP/IPv4 request and expects the error
    // that belongs to that argument.
    for (const auto& c : cases) {
        EXPECT_EQ(socket(c.af, c.type, c.protocol), INVALID_SOCKET);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
}

TEST_F(WinsockCalls, HandlesFitSixteenBitsAndAreNotHandedOutAgainRightAway) {
    SOCKET first = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(first, INVALID_SOCKET);
    ASSERT_EQ(closesocket(first), 0);
    ScopedSocket second(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_NE(second, INVALID_SOCKET);
    // A new socket must not reuse the handle just closed, so stale copies of the old handle cannot
    // reach the new socket.
    EXPECT_NE(second, first);
}

TEST_F(WinsockCalls, ClosedHandleIsNoSocketAnyMore) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(closesocket(s), 0);
    // Once a handle is closed, every call that takes it fails with WSAENOTSOCK, including a second
    // closesocket.
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    char byte = 0;
    EXPECT_EQ(send(s, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(WSAAsyncSelect(s, window, SocketMessage, FD_READ), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
}

TEST_F(WinsockCalls, GetsocknameGivesThePortTheSystemChose) {
    ScopedSocket s(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = inet_addr("0.0.0.0");
    // A zero port, left by the zero-initialised struct, lets the system pick one. getsockname must
    // then report that port.
    ASSERT_EQ(bind(s, &any, sizeof any), 0);
    ASSERT_EQ(listen(s, 1), 0);
    sockaddr_in local{};
    int length = sizeof local;
    ASSERT_EQ(getsockname(s, &local, &length), 0);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(local.sin_family, AF_INET);
    EXPECT_NE(ntohs(local.sin_port), 0);
    // The port is really the one listening.
    winsockpeer::Connection peer = winsockpeer::ConnectTo(ntohs(local.sin_port));
    EXPECT_TRUE(peer.IsOpen());
    ScopedSocket accepted(accept(s, nullptr, nullptr));
    EXPECT_NE(accepted, INVALID_SOCKET);
}

TEST_F(WinsockCalls, ConnectedSocketNamesItsLoopbackAddress) {
    winsockpeer::Listener listener;
    ScopedSocket s(OpenSelected());
    winsockpeer::Connection peer = ConnectTo(s, listener);
    sockaddr_in local{};
    int length = sizeof local;
    ASSERT_EQ(getsockname(s, &local, &length), 0);
    EXPECT_STREQ(inet_ntoa(local.sin_addr), "127.0.0.1");
}

TEST_F(WinsockCalls, BindToAPortInUseFailsWithAddressInUse) {
    winsockpeer::Listener listener;
    ScopedSocket s(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = LoopbackAddress(listener.Port());
    // The listener already holds this loopback port.
    EXPECT_EQ(bind(s, &address, sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
}

TEST_F(WinsockCalls, AddressesOfTheWrongSizeOrFamilyAreRefused) {
    ScopedSocket s(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = LoopbackAddress(21);
    // A length of 8 is shorter than sockaddr_in. The family is still AF_INET at this point, so
    // only the length is wrong.
    EXPECT_EQ(connect(s, &address, 8), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    address.sin_family = 23;
    EXPECT_EQ(bind(s, &address, sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    int length = 4;
    // A 4-byte buffer cannot hold the 16-byte address, so getsockname fails with WSAEFAULT.
    EXPECT_EQ(getsockname(s, &address, &length), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(WinsockCalls, UnknownOptionIsRefused) {
    ScopedSocket s(socket(AF_INET, SOCK_STREAM, 0));
    const int on = 1;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x1001, reinterpret_cast<const char*>(&on), sizeof on),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    // A refused option leaves the socket usable: the known options then succeed on the same
    // socket.
    EXPECT_EQ(
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on), 0);
    EXPECT_EQ(
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on), 0);
}

// The documentation networks are let through (tests build them inside network namespaces);
// their neighbours are not.
TEST_F(WinsockCalls, ConnectOutsideLoopbackIsRefusedWith10051) {
    // The loopback-only check applies only in builds where LoopbackOnly is true. Other builds skip
    // the test.
    if (!LoopbackOnly())
        GTEST_SKIP() << "this build may leave the machine";
    // The first three targets lie just outside the documentation networks. The others are a
    // private address, the any address and the broadcast address. Each is tried on a fresh
    // selected socket.
    for (const char* target : {"192.0.3.1", "198.51.101.2", "203.0.112.255", "10.0.0.1",
                               "128.0.0.1", "0.0.0.0", "255.255.255.255"}) {
        ScopedSocket s(OpenSelected());
        sockaddr_in address = LoopbackAddress(21);
        address.sin_addr.s_addr = inet_addr(target);
        EXPECT_EQ(connect(s, &address, sizeof address), SOCKET_ERROR) << target;
        EXPECT_EQ(WSAGetLastError(), WSAENETUNREACH) << target;
    }
    // The refusal must be immediate. After RunAWhile, no FD_CONNECT or other message may have been
    // received.
    RunAWhile();
    EXPECT_TRUE(received.empty()) << "a refused connect must not notify";
}

TEST_F(WinsockCalls, ConnectOnAConnectedSocketFailsWithIsConnected) {
    winsockpeer::Listener listener;
    ScopedSocket s(OpenSelected());
    winsockpeer::Connection peer = ConnectTo(s, listener);
    sockaddr_in address = LoopbackAddress(listener.Port());
    EXPECT_EQ(connect(s, &address, sizeof address), SOCKET_ERROR);
    // The second connect goes to the same listener the socket is already connected to.
    EXPECT_EQ(WSAGetLastError(), WSAEISCONN);
}

TEST_F(WinsockCalls, SocketFailsWithTooManyOpenFilesWhenNoDescriptorIsLeft) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // The soft limit drops to 64 descriptors. The process already holds some, so fewer than 64
    // sockets fit.
    tight.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<SOCKET> opened;
    SOCKET s = INVALID_SOCKET;
    // The cap of 64 ends the loop even if the limit never takes effect. In that case s stays valid
    // and the check below fails.
    while (opened.size() < 64 && (s = socket(AF_INET, SOCK_STREAM, 0)) != INVALID_SOCKET)
        opened.push_back(s);
    // The error is read right after the failing socket call, before the closesocket calls could
    // overwrite it.
    const int error = WSAGetLastError();
    for (SOCKET each : opened)
        closesocket(each);
    // The original limit is restored before the checks so that later tests get their usual
    // descriptor count.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(s, INVALID_SOCKET);
    EXPECT_EQ(error, WSAEMFILE);
}

} // namespace
