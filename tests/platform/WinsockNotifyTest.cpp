// Winsock's notification rules, against loopback peers.
#include "WinsockTestSupport.h"

#include <string>

using namespace winsocktest;

namespace {

// Adds nothing to WinsockTest; unless a test says otherwise, notifications arrive as SocketMessage
// on the fixture's window.
class WinsockNotify : public WinsockTest {};

TEST_F(WinsockNotify, ConnectReportsFdConnectThenOneFdWrite) {
    winsockpeer::Listener listener;
    ScopedSocket s(OpenSelected());
    winsockpeer::Connection peer = ConnectTo(s, listener);
    // Under FD_ALL_EVENTS a completed connect gives FD_CONNECT and then exactly one FD_WRITE, both
    // with error 0; RunAWhile leaves room for an extra one to show.
    ASSERT_TRUE(RunUntil([&] { return Arrived(s, FD_WRITE); }));
    RunAWhile();
    const auto events = EventsOf(s);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, FD_CONNECT);
    EXPECT_EQ(events[0].error, 0);
    EXPECT_EQ(events[1].event, FD_WRITE);
    EXPECT_EQ(events[1].error, 0);
}

TEST_F(WinsockNotify, RefusedConnectReportsFdConnectWith10061AndNoFdWrite) {
    ScopedSocket s(OpenSelected());
    // UnusedPort returns a port that was bound and released with no listener, so the connect is
    // refused.
    sockaddr_in address = LoopbackAddress(winsockpeer::UnusedPort());
    // WSAAsyncSelect made the socket non-blocking, so connect returns WSAEWOULDBLOCK and the
    // refusal arrives later as the error of FD_CONNECT.
    EXPECT_EQ(connect(s, &address, sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(RunUntil([&] { return Arrived(s, FD_CONNECT); }));
    RunAWhile();
    EXPECT_EQ(ErrorOf(s, FD_CONNECT), WSAECONNREFUSED);
    EXPECT_EQ(CountOf(s, FD_CONNECT), 1);
    // A refused connect must not report the socket as writable.
    EXPECT_FALSE(Arrived(s, FD_WRITE));
}

TEST_F(WinsockNotify, FdWriteComesAgainOnlyAfterAWouldBlockSend) {
    winsockpeer::Listener listener;
    ScopedSocket s(OpenSelected());
    winsockpeer::Connection peer = ConnectTo(s, listener);
    ASSERT_TRUE(RunUntil([&] { return Arrived(s, FD_WRITE); }));

    // Successful sends re-arm nothing.
    const std::string chunk(65536, 'x');
    ASSERT_EQ(send(s, chunk.data(), 100, 0), 100);
    RunAWhile();
    EXPECT_EQ(CountOf(s, FD_WRITE), 1);

    // Fill the connection until send would block; the peer does not read yet.
    std::size_t sent = 100;
    int result = 0;
    // Bounded by 4096 tries, so a socket that never blocks fails the assertion below instead of
    // looping forever.
    for (int tries = 0; tries < 4096; ++tries) {
        result = send(s, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (result == SOCKET_ERROR)
            break;
        sent += static_cast<std::size_t>(result);
    }
    ASSERT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    RunAWhile();
    EXPECT_EQ(CountOf(s, FD_WRITE), 1) << "FD_WRITE before the socket could take data";

    // Draining the connection lets the socket take data again, and only then is the second
    // FD_WRITE due.
    EXPECT_EQ(peer.ReceiveCount(sent), sent);
    ASSERT_TRUE(RunUntil([&] { return CountOf(s, FD_WRITE) == 2; }));
    RunAWhile();
    EXPECT_EQ(CountOf(s, FD_WRITE), 2);
}

TEST_F(WinsockNotify, FdReadComesAgainOnlyAfterRecvWhileDataIsLeft) {
    winsockpeer::Listener listener;
    ScopedSocket s(OpenSelected());
    winsockpeer::Connection peer = ConnectTo(s, listener);
    peer.Send("abc");
    ASSERT_TRUE(RunUntil([&] { return Arrived(s, FD_READ); }));
    RunAWhile();
    EXPECT_EQ(CountOf(s, FD_READ), 1) << "unread data must not repeat FD_READ";

    char byte;
    // Reading one of three bytes leaves two unread, so the recv re-arms FD_READ and a second one
    // arrives.
    ASSERT_EQ(recv(s, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'a');
    ASSERT_TRUE(RunUntil([&] { return CountOf(s, FD_READ) == 2; }));

    char rest[16];
    // This recv empties the socket, so it must not bring a third FD_READ.
    ASSERT_EQ(recv(s, rest, sizeof rest, 0), 2);
    EXPECT_EQ(std::string(rest, 2), "bc");
    RunAWhile();
    EXPECT_EQ(CountOf(s, FD_READ), 2) << "FD_READ without data";

    // New data after the socket was emptied brings the third FD_READ.
    peer.Send("d");
    EXPECT_TRUE(RunUntil([&] { return CountOf(s, FD_READ) == 3; }));
    EXPECT_EQ(recv(s, rest, sizeof rest, 0), 1);
}

TEST_F(WinsockNotify, RecvWithNothingThereFailsWithWouldBlock) {
    winsockpeer::Listener listener;
    ScopedSocket s(OpenSelected());
    winsockpeer::Connection peer = ConnectTo(s, listener);
    char buffer[16];
    // With no data and no end of stream, recv fails with WSAEWOULDBLOCK rather than blocking.
    EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_F(WinsockNotify, FdAcceptComesAgainOnlyAfterAccept) {
    // This socket is opened without OpenSelected and asks only for FD_ACCEPT on LookupMessage, so
    // its notifications are counted under that message.
    ScopedSocket listening(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in any = LoopbackAddress(0);
    any.sin_addr.s_addr = INADDR_ANY;
    ASSERT_EQ(bind(listening, &any, sizeof any), 0);
    ASSERT_EQ(WSAAsyncSelect(listening, window, LookupMessage, FD_ACCEPT), 0);
    ASSERT_EQ(listen(listening, 5), 0);
    sockaddr_in local{};
    int length = sizeof local;
    ASSERT_EQ(getsockname(listening, &local, &length), 0);

    winsockpeer::Connection first = winsockpeer::ConnectTo(ntohs(local.sin_port));
    winsockpeer::Connection second = winsockpeer::ConnectTo(ntohs(local.sin_port));
    // Both connections wait in the queue before any accept, and still only one FD_ACCEPT comes.
    ASSERT_TRUE(first.IsOpen() && second.IsOpen());
    ASSERT_TRUE(RunUntil([&] { return Arrived(listening, FD_ACCEPT, LookupMessage); }));
    RunAWhile();
    EXPECT_EQ(CountOf(listening, FD_ACCEPT, LookupMessage), 1);

    sockaddr_in peerAddress{};
    length = sizeof peerAddress;
    ScopedSocket one(accept(listening, &peerAddress, &length));
    ASSERT_NE(one, INVALID_SOCKET);
    // The address length written back is sizeof(sockaddr_in), 16 bytes.
    EXPECT_EQ(length, 16);
    EXPECT_STREQ(inet_ntoa(peerAddress.sin_addr), "127.0.0.1");
    // Accepting one while another still waits re-arms FD_ACCEPT.
    ASSERT_TRUE(RunUntil([&] { return CountOf(listening, FD_ACCEPT, LookupMessage) == 2; }));

    ScopedSocket two(accept(listening, nullptr, nullptr));
    ASSERT_NE(two, INVALID_SOCKET);
    RunAWhile();
    EXPECT_EQ(CountOf(listening, FD_ACCEPT, LookupMessage), 2);
    // The queue is now empty: accept fails with WSAEWOULDBLOCK, and no third FD_ACCEPT came.
    EXPECT_EQ(accept(listening, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

// An accepted socket takes over the listener's window, message and mask, here FD_ACCEPT alone,
// until WSAAsyncSelect is called on it.
TEST_F(WinsockNotify, AcceptedSocketKeepsTheListenersRequestUntilAskedForMore) {
    ScopedSocket listening(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = LoopbackAddress(0);
    ASSERT_EQ(bind(listening, &address, sizeof address), 0);
    ASSERT_EQ(WSAAsyncSelect(listening, window, LookupMessage, FD_ACCEPT), 0);
    ASSERT_EQ(listen(listening, 1), 0);
    int length = sizeof address;
    ASSERT_EQ(getsockname(listening, &address, &length), 0);

    winsockpeer::Connection peer = winsockpeer::ConnectTo(ntohs(address.sin_port));
    ASSERT_TRUE(RunUntil([&] { return Arrived(listening, FD_ACCEPT, LookupMessage); }));
    ScopedSocket accepted(accept(listening, nullptr, nullptr));
    ASSERT_NE(accepted, INVALID_SOCKET);
    peer.Send("hello");
    RunAWhile();
    // Only FD_ACCEPT is asked for: neither the data nor the writable socket is reported.
    EXPECT_TRUE(EventsOf(accepted, LookupMessage).empty());
    EXPECT_TRUE(EventsOf(accepted).empty());

    // The caller's own request then gets the accept's one FD_WRITE and the waiting data.
    ASSERT_EQ(WSAAsyncSelect(accepted, window, SocketMessage, FD_ALL_EVENTS), 0);
    ASSERT_TRUE(
        RunUntil([&] { return Arrived(accepted, FD_WRITE) && Arrived(accepted, FD_READ); }));
    RunAWhile();
    EXPECT_EQ(CountOf(accepted, FD_WRITE), 1);
    EXPECT_EQ(CountOf(accepted, FD_READ), 1);
    // The accepted socket never connected, so FD_CONNECT is not due.
    EXPECT_FALSE(Arrived(accepted, FD_CONNECT));
}

TEST_F(WinsockNotify, OrderlyCloseReportsFdCloseWithError0Once) {
    winsockpeer::Listener listener;
    ScopedSocket s(OpenSelected());
    winsockpeer::Connection peer = ConnectTo(s, listener);
    // The peer closes in an orderly way without sending, so FD_CLOSE comes once with error 0, no
    // FD_READ comes, and recv reports the end by returning 0.
    peer.Close();
    ASSERT_TRUE(RunUntil([&] { return Arrived(s, FD_CLOSE); }));
    RunAWhile();
    EXPECT_EQ(CountOf(s, FD_CLOSE), 1);
    EXPECT_EQ(ErrorOf(s, FD_CLOSE), 0);
    EXPECT_FALSE(Arrived(s, FD_READ));
    char buffer[8];
    EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), 0);
}

TEST_F(WinsockNotify, ResetReportsFdCloseWith10054) {
    winsockpeer::Listener listener;
    ScopedSocket s(OpenSelected());
    winsockpeer::Connection peer = ConnectTo(s, listener);
    // Reset closes the peer with a zero linger, so the end arrives as WSAECONNRESET, both in
    // FD_CLOSE and from recv.
    peer.Reset();
    ASSERT_TRUE(RunUntil([&] { return Arrived(s, FD_CLOSE); }));
    RunAWhile();
    EXPECT_EQ(CountOf(s, FD_CLOSE), 1);
    EXPECT_EQ(ErrorOf(s, FD_CLOSE), WSAECONNRESET);
    char buffer[8];
    EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

// The peer's last data comes first, whether it ends with an orderly close or with a reset.
TEST_F(WinsockNotify, DataSentBeforeTheEndIsReadableAndFdCloseFollowsIt) {
    const struct {
        bool reset;
        int error;
    } cases[] = {{false, 0}, {true, WSAECONNRESET}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reset ? "reset" : "orderly close");
        winsockpeer::Listener listener;
        ScopedSocket s(OpenSelected());
        winsockpeer::Connection peer = ConnectTo(s, listener);
        peer.Send("last words");
        if (c.reset)
            peer.Reset();
        else
            peer.Close();
        // The data is reported first; FD_CLOSE is held back until the data is read.
        ASSERT_TRUE(RunUntil([&] { return Arrived(s, FD_READ); }));
        RunAWhile();
        EXPECT_FALSE(Arrived(s, FD_CLOSE)) << "FD_CLOSE before the data was read";

        char buffer[64];
        const int n = recv(s, buffer, sizeof buffer, 0);
        // "last words" is 10 bytes, all of which must still be readable after either kind of end.
        ASSERT_EQ(n, 10);
        EXPECT_EQ(std::string(buffer, 10), "last words");
        ASSERT_TRUE(RunUntil([&] { return Arrived(s, FD_CLOSE); }));
        EXPECT_EQ(ErrorOf(s, FD_CLOSE), c.error);
        // After an orderly close recv returns 0; after a reset it fails.
        EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), c.reset ? SOCKET_ERROR : 0);
    }
}

TEST_F(WinsockNotify, MaskZeroStopsEveryNotificationAndANewRequestGetsWhatIsDue) {
    winsockpeer::Listener listener;
    ScopedSocket s(OpenSelected());
    winsockpeer::Connection peer = ConnectTo(s, listener);
    ASSERT_TRUE(RunUntil([&] { return Arrived(s, FD_WRITE); }));
    // A zero mask cancels every notification; received is cleared so only what comes later counts.
    ASSERT_EQ(WSAAsyncSelect(s, window, 0, 0), 0);
    received.clear();

    peer.Send("data");
    peer.Close();
    RunAWhile();
    EXPECT_TRUE(received.empty());

    // The new request reports what arrived while nothing was asked for: FD_READ for the four
    // waiting bytes, and FD_CLOSE after they are read.
    ASSERT_EQ(WSAAsyncSelect(s, window, SocketMessage, FD_READ | FD_CLOSE), 0);
    EXPECT_TRUE(RunUntil([&] { return Arrived(s, FD_READ); }));
    char buffer[16];
    EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), 4);
    EXPECT_TRUE(RunUntil([&] { return Arrived(s, FD_CLOSE); }));
}

TEST_F(WinsockNotify, NewRequestReplacesTheOldOne) {
    // A message other than SocketMessage, so notifications under either one can be told apart.
    constexpr UINT OtherMessage = 1130;
    winsockpeer::Listener listener;
    ScopedSocket s(OpenSelected());
    winsockpeer::Connection peer = ConnectTo(s, listener);
    ASSERT_TRUE(RunUntil([&] { return Arrived(s, FD_WRITE); }));
    ASSERT_EQ(WSAAsyncSelect(s, window, OtherMessage, FD_READ), 0);
    received.clear();

    peer.Send("x");
    ASSERT_TRUE(RunUntil([&] { return Arrived(s, FD_READ, OtherMessage); }));
    peer.Close();
    char buffer[4];
    EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), 1);
    RunAWhile();
    // FD_CLOSE is no longer asked for, and nothing comes as the old message.
    EXPECT_FALSE(Arrived(s, FD_CLOSE, OtherMessage));
    EXPECT_TRUE(EventsOf(s, SocketMessage).empty());
}

TEST_F(WinsockNotify, LingerOfZeroMakesCloseAReset) {
    winsockpeer::Listener listener;
    ScopedSocket s(OpenSelected());
    winsockpeer::Connection peer = ConnectTo(s, listener);
    // Linger on with a zero timeout.
    const linger immediate{1, 0};
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&immediate),
                         sizeof immediate),
              0);
    // closesocket with a zero linger drops the connection with a reset, which the peer sees as
    // ECONNRESET.
    s.Close();
    EXPECT_EQ(peer.WaitForEnd(), "reset");
}

TEST_F(WinsockNotify, PlainCloseIsAnOrderlyEnd) {
    winsockpeer::Listener listener;
    ScopedSocket s(OpenSelected());
    winsockpeer::Connection peer = ConnectTo(s, listener);
    // With the default linger, closesocket ends the connection in an orderly way.
    s.Close();
    EXPECT_EQ(peer.WaitForEnd(), "closed");
}

} // namespace
