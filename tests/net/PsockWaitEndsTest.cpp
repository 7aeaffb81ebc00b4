// How the socket component's waits end when the other side does not play along: a connect
// given up on, a cancel followed by a new wait, a stale lookup answer, a peer that closes or
// falls silent, a peer that floods, a capture past its limit or onto a full disk, and a data
// connection whose control connection is gone.

#include "NMConst.h"
#include "PsockFixture.h"
#include "RowName.h"

#include <atomic>
#include <filesystem>
#include <thread>

using namespace psocktest;

namespace {

using Connection = psockpeer::Connection;

class PowersockWaitEnds : public SocketFixture {};

// What a wait raised, or "" when it returned.
template <typename Operation> std::string RaisedBy(Operation operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

} // namespace

// The kernel tries an unanswered connect again by itself; once given up, that attempt must not
// connect the component behind its caller's back.
TEST_F(PowersockWaitEnds, ConnectGivenUpOnNeverCompletesLater) {
    int connects = 0;
    sock->OnConnect = [&](Psock::TComponent&) { ++connects; };
    psockpeer::FullListener listener;
    sock->Host = "127.0.0.1";
    sock->Port = listener.Port();
    sock->TimeOut = 100;
    EXPECT_EQ(RaisedBy([&] { sock->Connect(); }), "Zeitüberschreitung bei Verbindung");
    listener.MakeRoom(); // the retried SYN (after about a second) now finds a place
    PumpFor(2500);
    EXPECT_FALSE(sock->Connected);
    EXPECT_EQ(connects, 0);
}

// A receive that failed while nothing waited (here a status handler that threw) belongs to its
// connection: the next connection's read does not raise it.
TEST_F(PowersockWaitEnds, ReceiveErrorOfTheLastConnectionIsNotTheNextOnes) {
    bool failing = true;
    bool failed = false;
    // Set before the connect: the peer's line may arrive while the connect still waits.
    sock->ReportLevel = 8;
    sock->OnStatus = [&](Psock::TComponent&, const std::string& Status) {
        if (failing && Status == NMConst::sReadToStream) {
            failed = true;
            throw Exception("the handler failed");
        }
    };
    ConnectToPeer([](Connection& connection) {
        connection.SendAll("first\r\n");
        connection.WaitForClose();
    });
    ASSERT_TRUE(PumpUntil([&] { return failed; }));
    failing = false;
    sock->Disconnect();
    peer->Join();
    ConnectToPeer([](Connection& connection) {
        connection.SendAll("second\r\n");
        connection.WaitForClose();
    });
    EXPECT_EQ(RaisedBy([&] { EXPECT_EQ(sock->ReadLn(), "second\r\n"); }), "");
}

// A cancel switches notifications off; a later wait with the cancel taken back hears again.
TEST_F(PowersockWaitEnds, WaitAfterACancelStillHearsTheData) {
    ConnectToPeer([](Connection& connection) {
        connection.ReceiveLine();
        connection.SendAll("late\r\n");
        connection.ReceiveLine();
        connection.SendAll("answer\r\n");
        connection.WaitForClose();
    });
    CancelLater cancel(*sock, 30);
    EXPECT_EQ(RaisedBy([&] { sock->ReadLn(); }), "Socket-readln abgebrochen");
    sock->Canceled = false; // as the FTP session does before its QUIT
    sock->Writeln("one");
    WaitBuffered(6); // "late" arrives while no notification may be lost
    sock->Cancel();
    PumpFor(50); // a notification seen while canceled switches them off
    sock->Canceled = false;
    EXPECT_EQ(sock->ReadLn(), "late\r\n");
    sock->StallTimeOut = 3000; // a lost notification fails here instead of waiting for ever
    sock->Writeln("two");
    EXPECT_EQ(sock->ReadLn(), "answer\r\n");
}

TEST_F(PowersockWaitEnds, StaleLookupAnswerDoesNotEndALaterLookup) {
    StartPeer([](Connection& connection) { connection.WaitForClose(); });
    PostStaleLookupFailure(*sock);
    ConnectTo(peer->Port(), "localhost");
    EXPECT_TRUE(sock->Connected);
}

struct ReadCase {
    const char* name;
    std::string (*read)(TPowersock&);
};
using zk_test::PrintTo;

class PowersockReadEnds : public PowersockWaitEnds, public testing::WithParamInterface<ReadCase> {};

TEST_P(PowersockReadEnds, PeerThatClosesEndsTheReadWithAClearError) {
    ConnectToPeer([](Connection& connection) { connection.SendAll("no line end"); });
    CancelLater guard(*sock, 5000); // turns a wait for ever into a failure
    EXPECT_EQ(RaisedBy([&] { GetParam().read(*sock); }),
              "Verbindung von der Gegenstelle geschlossen");
    EXPECT_FALSE(sock->Connected);
}

TEST_P(PowersockReadEnds, SilentPeerEndsTheReadAfterTheStallTime) {
    ConnectToPeer([](Connection& connection) {
        connection.SendAll("no line end");
        connection.WaitForClose();
    });
    sock->StallTimeOut = 200;
    EXPECT_EQ(RaisedBy([&] { GetParam().read(*sock); }),
              "Zeitüberschreitung beim Warten auf eine Antwort");
    EXPECT_TRUE(sock->Connected);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, PowersockReadEnds,
    testing::Values(ReadCase{"ReadLn", [](TPowersock& s) { return s.ReadLn(); }},
                    ReadCase{"Read", [](TPowersock& s) { return s.Read(100); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PowersockWaitEnds, LinesBufferedBeforeThePeersCloseAreStillRead) {
    ConnectToPeer([](Connection& connection) { connection.SendAll("one\r\ntwo\r\n"); });
    ASSERT_TRUE(PumpUntil([&] { return !sock->Connected; }));
    EXPECT_EQ(sock->ReadLn(), "one\r\n");
    EXPECT_EQ(sock->ReadLn(), "two\r\n");
    EXPECT_EQ(RaisedBy([&] { sock->ReadLn(); }), "Verbindung von der Gegenstelle geschlossen");
}

// A peer that sends and sends while nobody reads: the buffer stops at its limit, and reading
// fails instead of taking what may be anything.
TEST_F(PowersockWaitEnds, FloodingPeerFillsTheReceiveBufferOnlyToItsLimit) {
    sock->ReadBufferLimit = 256 * 1024;
    ConnectToPeer([](Connection& connection) {
        const std::string lines(64 * 1024, '\n');
        for (int i = 0; i < 64; ++i) // 4 MiB, far more than the socket layers hold
            connection.SendAll(lines);
    });
    PumpFor(500);
    EXPECT_LT(sock->ReadStreamSize(), 256 * 1024 + TPowersock::ChunkSize);
    EXPECT_EQ(RaisedBy([&] { sock->ReadLn(); }),
              "Empfangspuffer voll: mehr als 262144 Byte ungelesen");
    sock->Disconnect(); // the peer's send fails, and it ends
}

// ---- Captures ----

namespace {

class PowersockCaptureEnds : public PowersockWaitEnds {
protected:
    void TearDown() override {
        PowersockWaitEnds::TearDown();
        std::filesystem::remove(path);
    }

    std::filesystem::path path = std::filesystem::path(testing::TempDir()) / "psock_ends.bin";
};

} // namespace

TEST_F(PowersockCaptureEnds, CapturePastItsLimitStopsAndKeepsWhatCame) {
    ConnectToPeer([](Connection& connection) {
        connection.ReceiveLine();
        connection.SendAll(std::string(300000, 'x'));
    });
    sock->CaptureLimit = 100000;
    sock->Writeln("RETR");
    EXPECT_EQ(RaisedBy([&] { sock->CaptureFile(path.string()); }),
              "Download abgebrochen: größer als 100000 Byte");
    EXPECT_LE(std::filesystem::file_size(path), 100000u);
    EXPECT_GT(std::filesystem::file_size(path), 0u);
}

TEST_F(PowersockCaptureEnds, StalledCaptureEndsAfterTheStallTime) {
    ConnectToPeer([](Connection& connection) {
        connection.SendAll("some");
        connection.WaitForClose();
    });
    sock->StallTimeOut = 200;
    EXPECT_EQ(RaisedBy([&] { sock->CaptureFile(path.string()); }),
              "Zeitüberschreitung bei der Datenübertragung");
}

// A file that cannot take the bytes ends the capture with the file error, not as complete.
struct FullDiskCase {
    const char* name;
    std::size_t bytes;
};
using zk_test::PrintTo;

class PowersockFullDisk : public PowersockCaptureEnds,
                          public testing::WithParamInterface<FullDiskCase> {};

// A file that cannot take the bytes ends the capture with the file error, not as complete:
// whether the write fails at once or only when the last bytes go out at the end.
TEST_P(PowersockFullDisk, EndsTheCaptureWithTheFileError) {
    const std::size_t bytes = GetParam().bytes;
    ConnectToPeer([bytes](Connection& connection) { connection.SendAll(std::string(bytes, 'x')); });
    EXPECT_EQ(RaisedBy([&] { sock->CaptureFile("/dev/full"); }),
              "Datei /dev/full kann nicht erstellt werden");
}

INSTANTIATE_TEST_SUITE_P(Sizes, PowersockFullDisk,
                         testing::Values(FullDiskCase{"Large", 200000}, FullDiskCase{"Small", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Accept ----

namespace {

class PowersockAcceptEnds : public PowersockWaitEnds {
protected:
    std::uint16_t ListeningPort() { return psocktest::ListeningPort(*data); }

    std::unique_ptr<TPowersock> data = std::make_unique<TPowersock>();
};

} // namespace

TEST_F(PowersockAcceptEnds, AcceptWithoutAConnectionRequestEndsAfterTheStallTime) {
    data->Listen(true);
    data->StallTimeOut = 200;
    EXPECT_EQ(RaisedBy([&] { data->Accept(); }),
              "Zeitüberschreitung beim Warten auf die Datenverbindung");
    data.reset();
}

TEST_F(PowersockAcceptEnds, AcceptEndsWhenTheControlConnectionIsLost) {
    ConnectToPeer([](Connection& connection) { connection.ReceiveLine(); });
    data->ControlConnection = sock.get();
    data->Listen(true);
    sock->Writeln("bye"); // the peer closes after this line
    EXPECT_EQ(RaisedBy([&] { data->Accept(); }), "Steuerverbindung unterbrochen");
    data.reset();
}

// Only the expected peer's address gets in; others are turned away while the wait goes on.
TEST_F(PowersockAcceptEnds, ConnectionFromAnotherAddressIsClosedAndTheWaitGoesOn) {
    data->Listen(true);
    data->AcceptFrom = inet_addr("127.0.0.1");
    const std::uint16_t port = ListeningPort();
    std::string foreignGot = "not closed";
    std::atomic<bool> foreignQueued = false;
    std::thread foreign([&] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        Connection connection(fd);
        sockaddr_in from = psockpeer::Loopback(0);
        from.sin_addr.s_addr = inet_addr("127.0.0.2");
        sockaddr_in to = psockpeer::Loopback(port);
        const bool connected = bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                               connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        foreignQueued = true;
        if (connected)
            foreignGot = connection.ReceiveAll(); // "" once the component closes it
    });
    while (!foreignQueued)
        std::this_thread::yield();
    // The server's request comes second: Accept has to turn the first one away to get it.
    psockpeer::Client server(port, [](Connection& connection) { connection.SendAll("data"); });
    const std::uint16_t handle = data->Accept();
    EXPECT_EQ(data->SockAddr.Address, inet_addr("127.0.0.1"));
    data->InstallAccepted(handle);
    server.Join();
    foreign.join();
    EXPECT_EQ(foreignGot, "");
    data.reset();
}
