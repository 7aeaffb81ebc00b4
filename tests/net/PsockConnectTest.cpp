// The connection life of the socket component: construction, connect with host resolution,
// time-out and cancel, closing and the peer's close, destruction.

#include "PsockFixture.h"
#include "RowName.h"

#include <algorithm>

using namespace psocktest;

namespace {

using Connection = psockpeer::Connection;

// A peer that keeps the connection until the component closes it.
void HoldOpen(Connection& connection) {
    // The peer blocks here until the component closes its side. If the peer body returned instead,
    // the connection would end from the peer's side, as in PeerCloseKeepsWhatItSentReadable, and
    // the component would see a disconnect.
    connection.WaitForClose();
}

// Adds nothing to SocketFixture. Its tests compare against the socketsBefore and windowsBefore
// baselines, so the fixture's own component must account for exactly one socket and two windows
// above them.
class PowersockCreate : public SocketFixture {};

} // namespace

TEST_F(PowersockCreate, NewComponentHasAnIdleSocketAndItsOwnWindow) {
    EXPECT_EQ(OpenSocketCount(), socketsBefore + 1);
    EXPECT_NE(sock->SocketHandle, TPowersock::NoSocket);
    EXPECT_EQ(platform::HiddenWindowCount(), windowsBefore + 2); // its own and its timer's
    EXPECT_TRUE(platform::IsWindow(sock->WindowHandle));
    EXPECT_FALSE(sock->Connected);
    EXPECT_EQ(sock->ReportLevel, 0);
    EXPECT_EQ(sock->ReadStreamSize(), 0);
}

// WinsockUsers counts the live instances. Only the instance that raised the count from zero gets
// the six WinsockInfo lines.
TEST_F(PowersockCreate, OnlyTheInstanceThatStartedWinsockDescribesIt) {
    EXPECT_EQ(TPowersock::WinsockUsers, 1);
    ASSERT_EQ(sock->WinsockInfo.size(), 6u);
    const char* prefixes[] = {"Version= 1.1", "Hauptversion= ", "Beschreibung= ",
                              "System= ",     "Max Sockets= ",  "Max Udp Pack.-Größe= "};
    // rfind(prefix, 0) == 0 holds only when the line starts with the prefix. For example,
    // "Version= 1.1" must open the first line, while the rest of each line may vary with the
    // system.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sock->WinsockInfo[i].rfind(prefixes[i], 0), 0u) << sock->WinsockInfo[i];

    // A second instance raises the count to 2 but gets no description. Destroying it brings the
    // count back to 1, so the count follows instance lifetime.
    auto second = std::make_unique<TPowersock>();
    EXPECT_EQ(TPowersock::WinsockUsers, 2);
    EXPECT_TRUE(second->WinsockInfo.empty());
    second.reset();
    EXPECT_EQ(TPowersock::WinsockUsers, 1);
}

TEST_F(PowersockCreate, DestroyingReportsNothingAndFiresNoDisconnect) {
    int disconnects = 0;
    RecordStatus();
    sock->OnDisconnect = [&](Psock::TComponent&) { ++disconnects; };
    // The handlers stay attached while reset() runs the destructor. Any status text or
    // OnDisconnect fired during teardown would therefore be caught by the checks below.
    sock.reset();
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(disconnects, 0);
}

// ---- Connect ----

namespace {

// CountEvents replaces three handlers with counters. A test that assigns one of these handlers
// afterwards, as at 427 and 533, drops that counter and must count by itself.
class PowersockConnect : public SocketFixture {
protected:
    void CountEvents() {
        // [&] captures this, so the counters are the fixture's members and outlive every call on
        // sock.
        sock->OnConnect = [&](Psock::TComponent& Sender) {
            EXPECT_EQ(&Sender, sock.get());
            ++connects;
        };
        sock->OnHostResolved = [&](Psock::TComponent&) { ++resolved; };
        sock->OnConnectionFailed = [&](Psock::TComponent&) { ++failures; };
    }

    int connects = 0;
    int resolved = 0;
    int failures = 0;
};

struct HostCase {
    const char* name;
    const char* host;
    int hostResolvedEvents;
};
using zk_test::PrintTo;

class PowersockConnectHost : public PowersockConnect,
                             public testing::WithParamInterface<HostCase> {};

} // namespace

TEST_P(PowersockConnectHost, ConnectsAndFiresOnConnectOnce) {
    CountEvents();
    StartPeer([](Connection& connection) {
        connection.SendAll("hello\r\n");
        HoldOpen(connection);
    });
    ConnectTo(peer->Port(), GetParam().host);
    EXPECT_TRUE(sock->Connected);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(resolved, GetParam().hostResolvedEvents);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(sock->ReadLn(), "hello\r\n");
    // The local address comes back with commas between the octets, not dots.
    EXPECT_EQ(sock->LocalAddressText(), "127,0,0,1");
}

INSTANTIATE_TEST_SUITE_P(Hosts, PowersockConnectHost,
                         testing::Values(HostCase{"ByNumber", "127.0.0.1", 0},
                                         HostCase{"ByName", "localhost", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// An OnConnect handler that reads the peer's greeting of several chunks: the "receive more"
// messages that run inside Connect's wait must not make the connect look failed.
TEST_F(PowersockConnect, OnConnectMayReadAGreetingOfSeveralChunks) {
    CountEvents();
    StartPeer([](Connection& connection) {
        // The 100000 bytes after the first line make the greeting arrive in several reads. ReadLn
        // must still return only the first line, and more arriving data must not count as a
        // failure.
        connection.SendAll("220 hello\r\n" + std::string(100000, 'g'));
        connection.WaitForClose();
    });
    std::string greeting;
    // This replaces CountEvents' OnConnect, so the handler counts connects itself.
    sock->OnConnect = [&](Psock::TComponent&) {
        ++connects;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // all of it has arrived
        greeting = sock->ReadLn();
    };
    ConnectTo(peer->Port());
    EXPECT_TRUE(sock->Connected);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(greeting, "220 hello\r\n");
}

// The host never resolves and the port is closed. The connect can succeed only if Connect uses
// Proxy and ProxyPort instead of them.
TEST_F(PowersockConnect, ProxyTakesThePlaceOfHostAndPort) {
    CountEvents();
    StartPeer(HoldOpen);
    sock->Host = "no.such.host.invalid";
    sock->Port = psockpeer::ClosedPort();
    sock->Proxy = "127.0.0.1";
    sock->ProxyPort = peer->Port();
    sock->Connect();
    EXPECT_TRUE(sock->Connected);
    EXPECT_EQ(connects, 1);
}

TEST_F(PowersockConnect, ConnectWhileConnectedRaisesAndKeepsTheConnection) {
    StartPeer(HoldOpen);
    ConnectTo(peer->Port());
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the ESockError
    // type.
    EXPECT_THROW(
        try { sock->Connect(); } catch (const ESockError& error) {
            EXPECT_STREQ(error.what(), "Bereits verbunden");
            throw;
        },
        ESockError);
    EXPECT_TRUE(sock->Connected);
}

// Host texts that resolve to no address: without a handler that corrects them, "Null Externe
// Adresse"; the handler is asked once, and a correction it makes is used.
struct InvalidHostCase {
    const char* name;
    const char* host;
};
using zk_test::PrintTo;

class PowersockInvalidHost : public PowersockConnect,
                             public testing::WithParamInterface<InvalidHostCase> {};

TEST_P(PowersockInvalidHost, WithoutHandlerRaisesNullAddress) {
    CountEvents();
    sock->Host = GetParam().host;
    sock->Port = psockpeer::ClosedPort();
    try {
        sock->Connect();
        FAIL() << "connected to " << GetParam().host;
    } catch (const ESockError& error) {
        EXPECT_STREQ(error.what(), "Null Externe Adresse");
    }
    EXPECT_FALSE(sock->Connected);
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(failures, 0); // not a failed connect: it never tried
}

TEST_P(PowersockInvalidHost, HandlerThatDeclinesIsAskedOnce) {
    int asked = 0;
    sock->OnInvalidHost = [&](bool& Handled) {
        // Handled arrives false, so a handler that leaves it alone declines, and Connect raises.
        EXPECT_FALSE(Handled);
        ++asked;
    };
    sock->Host = GetParam().host;
    EXPECT_THROW(sock->Connect(), ESockError);
    EXPECT_EQ(asked, 1);
}

// Handled is set but the host stays invalid. asked == 1 shows that Connect raises instead of
// asking again in a loop.
TEST_P(PowersockInvalidHost, HandlerThatKeepsTheHostIsAskedOnlyOnce) {
    int asked = 0;
    sock->OnInvalidHost = [&](bool& Handled) {
        ++asked;
        Handled = true;
    };
    sock->Host = GetParam().host;
    EXPECT_THROW(sock->Connect(), ESockError);
    EXPECT_EQ(asked, 1);
}

TEST_P(PowersockInvalidHost, HandlerThatCorrectsTheHostGetsTheConnection) {
    CountEvents();
    StartPeer(HoldOpen);
    // The handler rewrites Host to a number that resolves. Connect then uses the corrected host
    // and reaches the peer.
    sock->OnInvalidHost = [&](bool& Handled) {
        sock->Host = "127.0.0.1";
        Handled = true;
    };
    ConnectTo(peer->Port(), GetParam().host);
    EXPECT_TRUE(sock->Connected);
    EXPECT_EQ(connects, 1);
}

INSTANTIATE_TEST_SUITE_P(Hosts, PowersockInvalidHost,
                         testing::Values(InvalidHostCase{"AllZeroAddress", "0.0.0.0"},
                                         InvalidHostCase{"UnknownName", "no.such.host.invalid"},
                                         InvalidHostCase{"EmptyHost", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A connect that does not succeed: the exception says why, OnConnectionFailed fires first, and
// the component stays usable with its socket.
TEST_F(PowersockConnect, RefusedConnectFailsAfterItsWait) {
    CountEvents();
    // This overrides the counting handler to check that Connected is already false when
    // OnConnectionFailed fires.
    sock->OnConnectionFailed = [&](Psock::TComponent&) {
        EXPECT_FALSE(sock->Connected);
        ++failures;
    };
    try {
        ConnectTo(psockpeer::ClosedPort());
        FAIL() << "connected to a closed port";
    } catch (const ESockError& error) {
        EXPECT_STREQ(error.what(), "Verbindung fehlgeschlagen");
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(connects, 0);
    EXPECT_FALSE(sock->Connected);
    // The same component connects afterwards.
    StartPeer(HoldOpen);
    ConnectTo(peer->Port());
    EXPECT_TRUE(sock->Connected);
}

TEST_F(PowersockConnect, ConnectThatIsNeverAnsweredTimesOut) {
    CountEvents();
    // A listener whose full backlog leaves connects unanswered. With TimeOut at 200 ms, only the
    // time-out can end the wait, so TimedOut must be set and OnConnectionFailed must fire once.
    psockpeer::FullListener listener;
    sock->Host = "127.0.0.1";
    sock->Port = listener.Port();
    sock->TimeOut = 200;
    try {
        sock->Connect();
        FAIL() << "connected to a listener with a full backlog";
    } catch (const ESockError& error) {
        EXPECT_STREQ(error.what(), "Zeitüberschreitung bei Verbindung");
    }
    EXPECT_TRUE(sock->TimedOut);
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(sock->Connected);
}

TEST_F(PowersockConnect, CancelDuringConnectRaisesAndStaysCanceled) {
    CountEvents();
    psockpeer::FullListener listener;
    // Cancels after 50 ms. With no time-out set, only the cancel ends the wait. Canceled true with
    // TimedOut false tells the two endings apart.
    CancelLater cancel(*sock, 50);
    try {
        ConnectTo(listener.Port()); // no time-out of its own
        FAIL() << "connected to a listener with a full backlog";
    } catch (const ESockError& error) {
        EXPECT_STREQ(error.what(), "Verbindung abgebrochen");
    }
    EXPECT_TRUE(sock->Canceled);
    EXPECT_FALSE(sock->TimedOut);
    EXPECT_EQ(failures, 1);
}

TEST_F(PowersockConnect, CancelDuringLookupRaisesLookupCanceled) {
    CountEvents();
    // The lookup's timer starts just before the lookup is asked for: cancel right there.
    RecordStatus(8);
    // The cancel comes from inside the status handler, at the moment the timer is reported
    // started. resolved and failures stay 0, so neither a lookup result nor a failed connect is
    // counted.
    sock->OnStatus = [&](Psock::TComponent&, const std::string& Status) {
        if (Status == "Zeitgeber An")
            sock->Cancel();
    };
    try {
        ConnectTo(psockpeer::ClosedPort(), "localhost");
        FAIL() << "Connect went on after a cancel";
    } catch (const ESockError& error) {
        EXPECT_STREQ(error.what(), "Host-Lookup wurde abgebrochen");
    }
    EXPECT_TRUE(sock->Canceled);
    EXPECT_EQ(resolved, 0);
    EXPECT_EQ(failures, 0);
}

TEST_F(PowersockConnect, ConnectClearsAnEarlierCancel) {
    StartPeer(HoldOpen);
    // Canceled is set before Connect. The connect must reset it, or the stale cancel would end the
    // wait.
    sock->Cancel();
    ConnectTo(peer->Port());
    EXPECT_TRUE(sock->Connected);
    EXPECT_FALSE(sock->Canceled);
}

// ---- Closing ----

namespace {

// Counts OnDisconnect and checks that the sender is the fixture's component.
class PowersockClose : public SocketFixture {
protected:
    void CountDisconnects() {
        sock->OnDisconnect = [&](Psock::TComponent& Sender) {
            EXPECT_EQ(&Sender, sock.get());
            ++disconnects;
        };
    }
    int disconnects = 0;
};

} // namespace

TEST_F(PowersockClose, DisconnectOfAnIdleComponentOpensAFreshSocket) {
    CountDisconnects();
    const std::uint16_t before = sock->SocketHandle;
    // Even an unconnected component fires OnDisconnect and gets a new socket handle. The socket
    // count stays at baseline + 1, so the old socket was closed, not leaked.
    sock->Disconnect();
    EXPECT_EQ(disconnects, 1);
    EXPECT_NE(sock->SocketHandle, before);
    EXPECT_NE(sock->SocketHandle, TPowersock::NoSocket);
    EXPECT_EQ(OpenSocketCount(), socketsBefore + 1);
}

TEST_F(PowersockClose, DisconnectEndsTheConnectionAtThePeer) {
    CountDisconnects();
    std::string received = "not closed";
    // "not closed" remains only if the peer never finishes. An empty result after Join means the
    // peer's read ended by the close with no bytes sent.
    ConnectToPeer([&](Connection& connection) { received = connection.ReceiveAll(); });
    sock->Disconnect();
    peer->Join();
    EXPECT_EQ(received, "");
    EXPECT_FALSE(sock->Connected);
    EXPECT_EQ(disconnects, 1);
}

TEST_F(PowersockClose, PeerCloseKeepsWhatItSentReadable) {
    CountDisconnects();
    ConnectToPeer([](Connection& connection) { connection.SendAll("last words\r\n"); });
    // The peer returns right after sending, which closes its side. PumpUntil waits for the
    // component to notice. ASSERT stops the test if it never does, and then the data must still be
    // readable.
    ASSERT_TRUE(PumpUntil([&] { return !sock->Connected; }));
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(sock->ReadLn(), "last words\r\n");
    EXPECT_EQ(OpenSocketCount(), socketsBefore + 1); // the fresh socket
}

TEST_F(PowersockClose, PeerResetEndsTheConnection) {
    CountDisconnects();
    ConnectToPeer([](Connection& connection) {
        // The peer resets only after it has read the component's line, so the reset comes after
        // the Writeln below.
        connection.ReceiveLine();
        connection.Reset();
    });
    sock->Writeln("go");
    ASSERT_TRUE(PumpUntil([&] { return !sock->Connected; }));
    EXPECT_EQ(disconnects, 1);
}

// ---- RequireConnection ----

TEST_F(PowersockConnect, RequireConnectionAsksItsHandlerOnce) {
    int asked = 0;
    sock->OnConnectionRequired = [&](bool& Handled) {
        ++asked;
        // A handler that claims it handled the case but leaves the component unconnected still
        // gets the "Nicht verbunden" error, and it is asked only once.
        Handled = true; // but makes no connection
    };
    try {
        sock->RequireConnection();
        FAIL();
    } catch (const ESockError&) {
        FAIL() << "raised the socket error, not the general one";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Nicht verbunden");
    }
    EXPECT_EQ(asked, 1);
}

TEST_F(PowersockConnect, RequireConnectionLetsItsHandlerConnect) {
    StartPeer(HoldOpen);
    // The handler connects during RequireConnection, which then returns without raising.
    sock->OnConnectionRequired = [&](bool& Handled) {
        ConnectTo(peer->Port());
        Handled = true;
    };
    sock->RequireConnection();
    EXPECT_TRUE(sock->Connected);
}

TEST_F(PowersockConnect, RequireConnectionWithoutHandlerRaises) {
    // With no handler assigned, RequireConnection raises the general Exception.
    EXPECT_THROW(sock->RequireConnection(), Exception);
}
