#pragma once
// The situation of most socket component tests: one component, a loopback peer on its own
// thread, and at the end no socket, lookup or hidden window left over.

#include "Psock.h"
#include "PsockSockets.h"
#include "PsockTestSupport.h"

#include "../peers/psock_Peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace psocktest {

// The port a listening component has, from the text of an FTP PORT command (",high,low").
inline std::uint16_t ListeningPort(TPowersock& listener) {
    const std::string text = listener.LocalPortText();
    const auto second = text.find(',', 1);
    return static_cast<std::uint16_t>(std::stoi(text.substr(1, second - 1)) * 256 +
                                      std::stoi(text.substr(second + 1)));
}

class SocketFixture : public testing::Test {
protected:
    void TearDown() override {
        sock.reset();
        EXPECT_TRUE(PumpUntil([] { return PendingLookupCount() == 0; }));
        EXPECT_EQ(OpenSocketCount(), socketsBefore) << "a socket was left open";
        EXPECT_EQ(platform::HiddenWindowCount(), windowsBefore) << "a hidden window was left";
        EXPECT_EQ(TPowersock::WinsockUsers, 0);
    }

    // A server peer running `session` with the one connection it accepts.
    psockpeer::Server& StartPeer(psockpeer::Session session) {
        peer = std::make_unique<psockpeer::Server>(std::move(session));
        return *peer;
    }

    void ConnectTo(std::uint16_t port, const std::string& host = "127.0.0.1") {
        sock->Host = host;
        sock->Port = port;
        sock->TimeOut = 10000;
        sock->Connect();
    }

    // Connected to a peer that runs `session`.
    void ConnectToPeer(psockpeer::Session session) {
        ConnectTo(StartPeer(std::move(session)).Port());
    }

    // Every status report from now on, at every level.
    void RecordStatus(int reportLevel = 255) {
        sock->ReportLevel = reportLevel;
        sock->OnStatus = [this](Psock::TComponent& Sender, const std::string& Status) {
            EXPECT_EQ(&Sender, sock.get());
            statuses.push_back(Status);
        };
    }

    // Waits until `count` bytes are buffered (the component reads while messages run).
    void WaitBuffered(std::int64_t count) {
        ASSERT_TRUE(PumpUntil([&] { return sock->ReadStreamSize() >= count; }))
            << "only " << sock->ReadStreamSize() << " of " << count << " bytes arrived";
    }

    std::size_t windowsBefore = platform::HiddenWindowCount();
    std::size_t socketsBefore = OpenSocketCount();
    std::unique_ptr<psockpeer::Server> peer; // ends after the component: its session may wait
    std::unique_ptr<TPowersock> sock = std::make_unique<TPowersock>();
    std::vector<std::string> statuses;
};

// Cancels `sock` from a timer tick after `milliseconds`, as a click would inside a wait.
class CancelLater {
public:
    CancelLater(TPowersock& sock, std::uint32_t milliseconds) {
        timer.SetInterval(milliseconds);
        timer.SetOnTimer([&sock, this](Psock::TComponent&) {
            timer.SetEnabled(false);
            sock.Cancel();
        });
    }

private:
    TThreadTimer timer;
};

} // namespace psocktest
