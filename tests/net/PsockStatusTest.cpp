// Status reports by level, error texts and the error check, as a user of the socket component
// sees them.

#include "PsockFixture.h"
#include "RowName.h"

using namespace psocktest;

namespace {

// Common base of the parameterized suites below, so each of them gets SocketFixture's teardown
// checks on sockets, lookups and hidden windows.
class PowersockStatus : public SocketFixture {};

// Each row pairs a report level with the exact status texts, in order, that Disconnect must
// produce at that level.
struct LevelCase {
    const char* name;
    int reportLevel;
    std::vector<std::string> disconnectReports;
};
using zk_test::PrintTo;

class PowersockStatusLevel : public PowersockStatus,
                             public testing::WithParamInterface<LevelCase> {};

} // namespace

// No peer is started, so Disconnect runs on a component that never connected; statuses is compared
// whole, so a missing or an extra text both fail.
TEST_P(PowersockStatusLevel, DisconnectReportsWhatItsLevelAdmits) {
    RecordStatus(GetParam().reportLevel);
    sock->Disconnect();
    EXPECT_EQ(statuses, GetParam().disconnectReports);
}

// Levels 0 and 1 admit nothing from Disconnect, level 4 admits the close request, and level 8 adds
// the interruption text before it.
INSTANTIATE_TEST_SUITE_P(
    Levels, PowersockStatusLevel,
    testing::Values(
        LevelCase{"Nothing", 0, {}}, LevelCase{"ProtocolOnly", 1, {}},
        LevelCase{"SocketActions", 4, {"Schließen des Socket anfordern"}},
        LevelCase{"Trace", 8, {"Verbindung wird unterbrochen", "Schließen des Socket anfordern"}}),
    [](const auto& info) { return std::string(info.param.name); });

// StatusText is kept even though no OnStatus handler is set, but only for texts that the current
// ReportLevel admits.
TEST_F(PowersockStatus, StatusTextKeepsTheLastAdmittedTextWithoutOnStatus) {
    sock->ReportLevel = 4;
    sock->Disconnect();
    EXPECT_EQ(sock->StatusText, "Schließen des Socket anfordern");
    sock->Cancel(); // level 8: not admitted, not kept
    EXPECT_EQ(sock->StatusText, "Schließen des Socket anfordern");
    // Once the level is raised to 8, the same Cancel report is admitted and replaces the kept
    // text.
    sock->ReportLevel = 8;
    sock->Cancel();
    EXPECT_EQ(sock->StatusText, "Beim Abbrechen");
}

// At level 1 neither the sent command nor the socket actions are reported, so statuses holds only
// the received reply line.
TEST_F(PowersockStatus, TransactionAtLevelOneReportsOnlyTheReplyLine) {
    ConnectToPeer([](psockpeer::Connection& connection) {
        connection.ReceiveLine();
        connection.SendAll("200 OK\r\n");
        connection.WaitForClose();
    });
    RecordStatus(1);
    sock->Transaction("NOOP");
    EXPECT_EQ(statuses, std::vector<std::string>{"200 OK\r\n"});
}

// Read(0) with nothing buffered returns at once, so the only status is the trace of the call with
// its count.
TEST_F(PowersockStatus, ReadReportsItsCount) {
    RecordStatus(8);
    sock->Read(0);
    EXPECT_EQ(statuses, std::vector<std::string>{"Read( 0 )"});
}

// RecordStatus is installed only after the first Disconnect, so the trace covers just the second
// connect, made to the name "localhost".
TEST_F(PowersockStatus, ConnectTracesTheLookupAndTheTimer) {
    ConnectToPeer([](psockpeer::Connection& connection) { connection.WaitForClose(); });
    sock->Disconnect();
    RecordStatus(8);
    ConnectTo(peer->Port(), "localhost");
    // The timer is switched on and off twice during the connect, and the order of all six texts is
    // compared exactly.
    const std::vector<std::string> expected = {"Verbindung wird hergestellt",
                                               "Auf Host zurückschreiben",
                                               "Zeitgeber An",
                                               "Zeitgeber Aus",
                                               "Zeitgeber An",
                                               "Zeitgeber Aus"};
    std::vector<std::string> trace;
    for (const auto& text : statuses) // reads and writes of the wait are not part of the trace
        if (text != "ReadToStream" && text != "WriteFromStream")
            trace.push_back(text);
    EXPECT_EQ(trace, expected);
}

// ---- ErrorText ----

struct ErrorTextCase {
    const char* name;
    int code;
    std::string text;
};
using zk_test::PrintTo;

class PowersockErrorText : public PowersockStatus,
                           public testing::WithParamInterface<ErrorTextCase> {};

// ErrorText reports one status of its own at level 8 each time it is called.
TEST_P(PowersockErrorText, TextOfCode) {
    RecordStatus(8);
    EXPECT_EQ(sock->ErrorText(static_cast<std::uint16_t>(GetParam().code)), GetParam().text);
    EXPECT_EQ(statuses, std::vector<std::string>{"Fehlermeldung wird gelesen"});
}

// Known codes give "code:text", code 0 gives an empty text, and an unknown code gives a text that
// names the number.
INSTANTIATE_TEST_SUITE_P(
    Codes, PowersockErrorText,
    testing::Values(ErrorTextCase{"WouldBlock", 10035, "10035:Operation would block"},
                    ErrorTextCase{"Refused", 10061, "10061:Connection refused"},
                    ErrorTextCase{"Zero", 0, ""},
                    ErrorTextCase{"Unknown", 12345, "Unbekannte Fehlernummer 12345"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- CheckSocketError ----

// The check against 10035 is a bit test: codes that have all of 10035's bits pass.
struct CheckCase {
    const char* name;
    int code;
    bool passes;
};
using zk_test::PrintTo;

class PowersockCheckSocketError : public PowersockStatus,
                                  public testing::WithParamInterface<CheckCase> {};

TEST_P(PowersockCheckSocketError, PassesOrReportsAndRaises) {
    std::vector<std::pair<int, std::string>> errors;
    sock->OnError = [&](Psock::TComponent&, std::uint16_t Errno, const std::string& Errmsg) {
        errors.emplace_back(Errno, Errmsg);
    };
    RecordStatus(16);
    // The check reads the code set here as the socket layer's last error.
    SetLastSocketError(GetParam().code);
    if (GetParam().passes) {
        EXPECT_EQ(sock->CheckSocketError(10035), "");
        EXPECT_TRUE(errors.empty());
    } else {
        // The expected text is taken before statuses is cleared, so that front() afterwards is the
        // check's own report and not ErrorText's.
        const std::string text = sock->ErrorText(static_cast<std::uint16_t>(GetParam().code));
        statuses.clear();
        try {
            sock->CheckSocketError(10035);
            FAIL() << GetParam().code << " passed";
        } catch (const ESockError& error) {
            EXPECT_EQ(error.what(), text);
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].first, GetParam().code);
        EXPECT_EQ(errors[0].second, text);
    }
    // LastErrorNo keeps the code whether the check passes or raises.
    EXPECT_EQ(sock->LastErrorNo, static_cast<std::uint32_t>(GetParam().code));
    EXPECT_EQ(statuses.front(), "Überprüfung eines Fehlers im Fehler-Manager");
}

// 10035 has bits 13, 10, 9, 8, 5, 4, 1 and 0 set; 10039, 10043 and 10047 only add bits 2 and 3, so
// they pass. 10061 lacks bits 5, 4 and 1, and 10036 lacks bits 1 and 0, so both raise.
INSTANTIATE_TEST_SUITE_P(Codes, PowersockCheckSocketError,
                         testing::Values(CheckCase{"WouldBlock", 10035, true},
                                         CheckCase{"DestinationAddressRequired", 10039, true},
                                         CheckCase{"ProtocolNotSupported", 10043, true},
                                         CheckCase{"AddressFamilyNotSupported", 10047, true},
                                         CheckCase{"ConnectionRefused", 10061, false},
                                         CheckCase{"InProgress", 10036, false}),
                         [](const auto& info) { return std::string(info.param.name); });
