#pragma once
// The situation of every socket-layer test: Winsock started, a hidden window that records the
// notifications it receives, and a check that the test closed every socket it opened.

#include "WinsockTestPeer.h"
#include "messages.h"
#include "winsock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace winsocktest {

using namespace platform;
using namespace platform::winsock;

constexpr UINT SocketMessage = 1125;
constexpr UINT LookupMessage = 1126;

struct Notification {
    UINT message;
    WPARAM wParam;
    int event;
    int error;
};

// Closes the socket when the test ends, also when an assertion ends it early.
class ScopedSocket {
public:
    explicit ScopedSocket(SOCKET handle = INVALID_SOCKET) : handle_(handle) {}
    ScopedSocket(const ScopedSocket&) = delete;
    ScopedSocket& operator=(const ScopedSocket&) = delete;
    ~ScopedSocket() { Close(); }
    operator SOCKET() const { return handle_; }
    void Close() {
        if (handle_ != INVALID_SOCKET)
            closesocket(handle_);
        handle_ = INVALID_SOCKET;
    }

private:
    SOCKET handle_;
};

inline sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    return address;
}

class WinsockTest : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    }

    void TearDown() override {
        EXPECT_EQ(OpenSocketCount(), 0u) << "the test left a socket open";
        WSACleanup();
        DestroyWindow(window);
    }

    // Runs the message loop until `done` holds (true) or a generous bound has passed (false).
    bool RunUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Sleep(2);
            ProcessMessages();
        }
        return true;
    }

    // Runs the message loop for a little while: room for a message that must not come.
    void RunAWhile() {
        for (int pass = 0; pass < 50; ++pass) {
            Sleep(2);
            ProcessMessages();
        }
    }

    std::vector<Notification> EventsOf(SOCKET s, UINT message = SocketMessage) const {
        std::vector<Notification> events;
        for (const Notification& n : received)
            if (n.wParam == s && n.message == message)
                events.push_back(n);
        return events;
    }

    int CountOf(SOCKET s, long event, UINT message = SocketMessage) const {
        int count = 0;
        for (const Notification& n : EventsOf(s, message))
            count += n.event == event;
        return count;
    }

    bool Arrived(SOCKET s, long event, UINT message = SocketMessage) const {
        return CountOf(s, event, message) > 0;
    }

    int ErrorOf(SOCKET s, long event, UINT message = SocketMessage) const {
        for (const Notification& n : EventsOf(s, message))
            if (n.event == event)
                return n.error;
        return -1;
    }

    // A socket that asks for `mask` on SocketMessage.
    SOCKET OpenSelected(long mask = FD_ALL_EVENTS) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET);
        EXPECT_EQ(WSAAsyncSelect(s, window, SocketMessage, mask), 0);
        return s;
    }

    // Connects `s` to the listener and waits for FD_CONNECT; returns the peer's end.
    winsockpeer::Connection ConnectTo(SOCKET s, winsockpeer::Listener& listener) {
        sockaddr_in address = LoopbackAddress(listener.Port());
        EXPECT_EQ(connect(s, &address, sizeof address), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        winsockpeer::Connection peer = listener.Accept();
        EXPECT_TRUE(RunUntil([&] { return Arrived(s, FD_CONNECT); }));
        return peer;
    }

    std::vector<Notification> received;
    HWND window = CreateHiddenWindow([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
        received.push_back({message, wParam, WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam)});
        return LRESULT{0};
    });
};

} // namespace winsocktest
