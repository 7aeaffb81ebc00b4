// Faults through the whole game path: "Upload Result" on the results screen, the FTP client,
// and a real (pyftpdlib) or scripted server that misbehaves at one point. For every row: the
// text the player sees, the status the screen is left with, the server's list and the list
// box afterwards, that no socket or hidden window is left over, that the game goes on ("Play
// again" starts a round), and that the score file still holds the score line.
// docs/faults.md lists the rows with their texts.

#include "RowName.h"
#include "UploadTest.h"

#include "../peers/ftp_Pyftpdlib.h"
#include "../peers/ftp_Scripted.h"
#include "files.h"
#include "messages.h"

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

std::size_t OpenSocketCount(); // OpenSockets.cpp

namespace {

using ftppeer::Connection;

using namespace std::chrono_literals;

// What the scripted server did with the upload's data.
struct ServerSide {
    std::string appended;
};

using Script = std::function<void(Connection&, ftppeer::Commands&, ServerSide&)>;

// What the server's list holds afterwards.
enum class Stored { Nothing, TheLine };

// Whether "Upload Result" comes back for another try with the same score: only when the line
// is certainly not on the list. Either: the row races the upload's data against the server's
// abort, so the data may or may not have gone out first.
enum class Retry { Back, Off, Either };

struct FaultRow {
    const char* name;
    Script script;            // the scripted server; none: pyftpdlib
    void (*arrange)(TNMFTP&); // a change to the client before the upload
    const char* seen;         // the error report ("" for none)
    const char* status;       // the status text left standing
    Stored stored;
    Retry retry;
    // Where the row races the client against the server: the other failure it may show (the
    // status then shows it too, without its line end).
    const char* orSeen = nullptr;
    // Where how long the player waits is the point: the bound, in milliseconds (0: none).
    int withinMs = 0;
};
using zk_test::PrintTo;

// The player's folder for "c:\\" cannot be made: a file stands where it would go.
void BlockPlayerFolder() {
    const std::filesystem::path folder = platform::MapFileName("c:\\x").parent_path();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder.parent_path());
    std::ofstream(folder) << "not a folder";
}

// The local list copy cannot be made: a folder that is not empty stands in its place.
void ListCopyBlocked() {
    const std::filesystem::path copy = platform::MapFileName("c:\\zimbril.tmp");
    std::filesystem::create_directories(copy / "in the way");
}

// ---- Scripted servers ----

void Upload(Connection& c, ftppeer::Commands& commands, ServerSide& side) {
    const std::string port = ftppeer::AwaitTransfer(c, commands, "150 Ok\r\n");
    {
        Connection data(ftppeer::OpenData(port));
        side.appended += data.ReceiveAll();
    }
    c.SendAll("226 Stored\r\n");
}

void Download(Connection& c, ftppeer::Commands& commands, const std::string& list) {
    const std::string port = ftppeer::AwaitTransfer(c, commands, "150 Here\r\n");
    {
        Connection data(ftppeer::OpenData(port));
        data.SendAll(list);
    }
    c.SendAll("226 Sent\r\n");
}

// An abort at one point of one transfer. A 421 ends the server's side of the session; after a
// 426 the session goes on to QUIT. An aborted store keeps nothing. Whichever way the client's
// events and the abort interleave, the transfer has failed: the script needs no pauses.
Script AbortIn(bool upload, const char* when, const char* code) {
    return [=](Connection& c, ftppeer::Commands& commands, ServerSide& side) {
        const std::string abort = std::string(code) + " Transfer aborted\r\n";
        const bool closes = std::string(code) == "421";
        const std::string stage = when;
        ftppeer::LogIn(c, commands);
        if (!upload)
            Upload(c, commands, side);
        const std::string port = ftppeer::AwaitTransfer(c, commands, "150 Ok\r\n");
        if (stage == "before") {
            c.SendAll(abort);
            if (closes)
                return; // and no data connection
        }
        {
            // The client may have closed its port at an abort before already.
            Connection data(ftppeer::OpenData(port));
            if (stage == "during")
                c.SendAll(abort);
            if (data.Handle() >= 0 && upload)
                data.ReceiveAll();
            else if (data.Handle() >= 0)
                data.SendAll("5 first\r\n6 second\r\n");
        }
        if (stage == "after")
            c.SendAll(abort);
        if (!closes)
            ftppeer::AnswerQuit(c, commands);
    };
}

// The store's end: `final` after the data step.
Script StoreEndsWith(const char* final) {
    return [=](Connection& c, ftppeer::Commands& commands, ServerSide&) {
        ftppeer::LogIn(c, commands);
        const std::string port = ftppeer::AwaitTransfer(c, commands, "150 Ok\r\n");
        {
            Connection data(ftppeer::OpenData(port));
            data.ReceiveAll(); // and not stored
        }
        c.SendAll(final);
        ftppeer::AnswerQuit(c, commands);
    };
}

// The server refuses a command of the upload before any data: PORT or APPE. After a refused
// PORT the client asks for passive mode, which this server refuses too.
Script RefusesUploadCommand(const char* command, const char* reply) {
    return [=](Connection& c, ftppeer::Commands& commands, ServerSide&) {
        ftppeer::LogIn(c, commands);
        if (std::string(command) == "APPE") {
            commands.Next(c);
            c.SendAll("200 PORT ok\r\n");
        }
        commands.Next(c);
        c.SendAll(reply);
        if (std::string(command) == "PORT" && commands.Next(c) == "PASV")
            c.SendAll("502 PASV not implemented\r\n");
        ftppeer::AnswerQuit(c, commands);
    };
}

// The upload's data arrives, then the control connection goes without a word.
Script ControlClosedAfterUploadData() {
    return [](Connection& c, ftppeer::Commands& commands, ServerSide& side) {
        ftppeer::LogIn(c, commands);
        const std::string port = ftppeer::AwaitTransfer(c, commands, "150 Ok\r\n");
        Connection data(ftppeer::OpenData(port));
        side.appended += data.ReceiveAll();
    };
}

Script EndlessGreeting() {
    return [](Connection& c, ftppeer::Commands&, ServerSide&) {
        do
            c.SendAll("220-more\r\n");
        while (!psockpeer::WaitFor(c.Handle(), POLLIN, 20));
    };
}

// "421" lines without end while the list's data connection is open.
Script AbortFlood() {
    return [](Connection& c, ftppeer::Commands& commands, ServerSide& side) {
        ftppeer::LogIn(c, commands);
        Upload(c, commands, side);
        const std::string port = ftppeer::AwaitTransfer(c, commands, "150 Here\r\n");
        Connection data(ftppeer::OpenData(port));
        std::string flood;
        while (flood.size() < 64 * 1024)
            flood += "421 Go away\r\n";
        for (int i = 0; i < 40; ++i)
            c.SendAll(flood);
        data.WaitForClose();
    };
}

// The upload, then the list's transfer command answered with `reply`; `data` runs on the
// list's data connection (none when null), `then` on the control connection after it.
Script ListTransfer(const char* reply, std::function<void(Connection& c, Connection& data)> data,
                    std::function<void(Connection&, ftppeer::Commands&)> then) {
    return [=](Connection& c, ftppeer::Commands& commands, ServerSide& side) {
        ftppeer::LogIn(c, commands);
        Upload(c, commands, side);
        const std::string port = ftppeer::AwaitTransfer(c, commands, reply);
        if (data) {
            Connection connection(ftppeer::OpenData(port));
            data(c, connection);
        }
        then(c, commands);
    };
}

// Holds the data connection open without reading it until the client has closed it.
void HoldUntilClosed(Connection& data) {
    psockpeer::WaitFor(data.Handle(), POLLRDHUP);
}

// The whole exchange goes well; the QUIT after it meets `goodbye`.
Script GoodbyeMeets(std::function<void(Connection&, ftppeer::Commands&)> goodbye) {
    return [=](Connection& c, ftppeer::Commands& commands, ServerSide& side) {
        ftppeer::LogIn(c, commands);
        Upload(c, commands, side);
        Download(c, commands, "0 x\r\n");
        goodbye(c, commands);
    };
}

// The store's data arrives, then "125" after "125", every 100 ms, for 20 s at most.
Script StoreStillGoing() {
    return [](Connection& c, ftppeer::Commands& commands, ServerSide&) {
        ftppeer::LogIn(c, commands);
        const std::string port = ftppeer::AwaitTransfer(c, commands, "150 Ok\r\n");
        {
            Connection data(ftppeer::OpenData(port));
            data.ReceiveAll(); // and not stored
        }
        for (int i = 0; i < 200 && !psockpeer::WaitFor(c.Handle(), POLLIN, 100); ++i)
            c.SendAll("125 Still storing\r\n");
        ftppeer::AnswerQuit(c, commands);
    };
}

// Long waits, so that one the server's word ends stands out.
void LongWaits(TNMFTP& f) {
    f.StallTimeOut = 10000;
    f.ActiveAcceptTimeOut = 10000;
}

Script ClosedMidReply() {
    return [](Connection& c, ftppeer::Commands&, ServerSide&) { c.SendAll("220-Hello\r\n220 no"); };
}

Script ReplyWithoutEnd() {
    return [](Connection& c, ftppeer::Commands& commands, ServerSide&) {
        c.SendAll("220 Hi\r\n");
        commands.Next(c);
        c.SendAll("331 and then nothing");
        c.WaitForClose();
    };
}

Script ReplyNumberOverflow() {
    return [](Connection& c, ftppeer::Commands& commands, ServerSide&) {
        c.SendAll("220 Hi\r\n");
        commands.Next(c);
        c.SendAll("99999 Odd\r\n");
        ftppeer::AnswerQuit(c, commands);
    };
}

Script DataConnectionNeverMade() {
    return [](Connection& c, ftppeer::Commands& commands, ServerSide&) {
        ftppeer::LogIn(c, commands);
        ftppeer::AwaitTransfer(c, commands, "150 Ok\r\n");
        ftppeer::AnswerQuit(c, commands);
    };
}

// Someone else connects to the announced port first; the server's own connection follows.
Script DataFromForeignAddress() {
    return [](Connection& c, ftppeer::Commands& commands, ServerSide& side) {
        ftppeer::LogIn(c, commands);
        const std::string port = ftppeer::AwaitTransfer(c, commands, "150 Ok\r\n");
        {
            Connection intruder(ftppeer::OpenData(port, "127.0.0.2"));
            side.appended += intruder.ReceiveAll(); // the client closes it at once
        }
        {
            Connection data(ftppeer::OpenData(port));
            side.appended += data.ReceiveAll();
        }
        c.SendAll("226 Stored\r\n");
        Download(c, commands, "0 x\r\n");
        ftppeer::AnswerQuit(c, commands);
    };
}

// A greeting of several lines, or a preliminary one and then the real one; the session goes on
// as usual.
Script GreetsWith(const char* greeting) {
    return [=](Connection& c, ftppeer::Commands& commands, ServerSide& side) {
        c.SendAll(greeting);
        commands.Next(c);
        c.SendAll("331 Password please\r\n");
        commands.Next(c);
        c.SendAll("230 Logged in\r\n");
        Upload(c, commands, side);
        Download(c, commands, "0 x\r\n");
        ftppeer::AnswerQuit(c, commands);
    };
}

// The server says it is closing right after the store's reply, and goes.
Script Abort421BetweenTransfers() {
    return [](Connection& c, ftppeer::Commands& commands, ServerSide& side) {
        ftppeer::LogIn(c, commands);
        const std::string port = ftppeer::AwaitTransfer(c, commands, "150 Ok\r\n");
        {
            Connection data(ftppeer::OpenData(port));
            side.appended += data.ReceiveAll();
        }
        c.SendAll("226 Stored\r\n421 Timeout.\r\n");
    };
}

// A host that drops the connection's SYNs: a listener whose backlog is full, for the whole run.
void SynDroppingHost(TNMFTP& ftp) {
    static psockpeer::FullListener host;
    ftp.Port = host.Port();
    ftp.TimeOut = 1000; // the game's own is the stall time, 60 s; the test shortens it
}

class FaultTable : public UploadTest, public testing::WithParamInterface<FaultRow> {
protected:
    void SetUp() override {
        // Long enough for a busy machine, short enough for the rows that wait it out.
        Result->FTP->StallTimeOut = 2000;
        Result->FTP->QuitTimeOut = 500;
        Main->Show();
        EndRoundWithScore(0);
    }
};

} // namespace

TEST_P(FaultTable, PlayerSeesTheFaultAndTheGameGoesOn) {
    const FaultRow& row = GetParam();
    ftppeer::PyftpdlibServer real;
    ftppeer::Commands commands;
    ServerSide side;
    std::unique_ptr<psockpeer::Server> scripted;
    if (row.script) {
        scripted = std::make_unique<psockpeer::Server>(
            [&](Connection& c) { row.script(c, commands, side); });
        UseServer(scripted->Port(), "zimbril", "qzuv");
    } else {
        ASSERT_TRUE(real.Start()) << real.Error();
        UseServer(real.Port(), real.User(), real.Password());
    }
    if (row.arrange)
        row.arrange(*Result->FTP);

    PlayerName = "";
    const std::size_t socketsBefore = OpenSocketCount();
    const std::size_t windowsBefore = platform::HiddenWindowCount();
    const auto start = std::chrono::steady_clock::now();
    Upload("x");
    const auto took = std::chrono::steady_clock::now() - start;
    if (scripted)
        scripted->Stop();
    if (row.withinMs > 0) {
        EXPECT_LT(took, std::chrono::milliseconds(row.withinMs));
    }

    const std::vector<std::string> seen = TakeReports();
    if (row.orSeen && seen == std::vector<std::string>{row.orSeen}) {
        std::string status = row.orSeen;
        while (!status.empty() && (status.back() == '\n' || status.back() == '\r'))
            status.pop_back();
        EXPECT_EQ(Result->StatusBar->PanelText().toStdString(), status);
    } else {
        EXPECT_EQ(seen,
                  *row.seen ? std::vector<std::string>{row.seen} : std::vector<std::string>{});
        EXPECT_EQ(Result->StatusBar->PanelText().toStdString(), row.status);
    }
    EXPECT_FALSE(Result->FTP->Connected);
    EXPECT_EQ(Result->FTP->DataSocket, nullptr);
    EXPECT_EQ(OpenSocketCount(), socketsBefore) << "a socket was left open";
    EXPECT_EQ(platform::HiddenWindowCount(), windowsBefore) << "a hidden window was left";
    // The score line is kept, whatever happened to it on the way.
    if (std::string(row.name) != "LocalFolderNotWritable") {
        EXPECT_EQ(platform::ReadFileBytes("c:\\zimbril.add"), "0 x\r\n");
    }
    // The server's list: the line once when the store was done, else nothing.
    const std::string list =
        row.script ? side.appended : real.ReadServedFile("zimbril.tmp").value_or("");
    const bool realServer = !row.script;
    EXPECT_EQ(list, row.stored == Stored::Nothing ? "" : realServer ? "0 x\n" : "0 x\r\n");
    // The list box shows the fresh list, or nothing.
    const bool shown = *row.seen == '\0';
    EXPECT_EQ(Result->WorldList->isVisible(), shown);
    EXPECT_EQ(Result->WorldList->Count(), shown ? 1 : 0);
    if (shown) {
        EXPECT_EQ(Result->WorldList->Item(0), "0 x");
    }
    // Another try, where one cannot put the line on the list twice.
    if (row.retry != Retry::Either) {
        EXPECT_EQ(Result->CmdWorldWide->isEnabled(), row.retry == Retry::Back);
    }
    // The game goes on: "Play again" starts the next round.
    Result->CmdPlay->click();
    EXPECT_TRUE(Main->isVisible());
    EXPECT_TRUE(Result->CmdWorldWide->isEnabled());
}

constexpr Stored Nothing = Stored::Nothing;
constexpr Stored TheLine = Stored::TheLine;
constexpr Retry Back = Retry::Back;
constexpr Retry Off = Retry::Off;
constexpr Retry Either = Retry::Either;

INSTANTIATE_TEST_SUITE_P(
    Rows, FaultTable,
    testing::Values(
        FaultRow{"LoginRefused", nullptr,
                 [](TNMFTP& f) {
                     f.Password = "wrong";
                     f.StallTimeOut = 10000;
                 },
                 "530 Authentication failed.\r\n", "530 Authentication failed.", Nothing, Back},
        FaultRow{"ConnectionRefused", nullptr, [](TNMFTP& f) { f.Port = psockpeer::ClosedPort(); },
                 "Verbindung fehlgeschlagen", "Verbindung fehlgeschlagen", Nothing, Back},
        FaultRow{"HostUnknown", nullptr, [](TNMFTP& f) { f.Host = "no-such-host.invalid"; },
                 "Null Externe Adresse", "Null Externe Adresse", Nothing, Back},
        FaultRow{"ControlClosedMidReply", ClosedMidReply(), nullptr,
                 "Verbindung von der Gegenstelle geschlossen",
                 "Verbindung von der Gegenstelle geschlossen", Nothing, Back},
        FaultRow{"ReplyWithoutEnd", ReplyWithoutEnd(), nullptr,
                 "Antwort ohne Ende: der Server schließt seine Antwort nicht ab",
                 "Antwort ohne Ende: der Server schließt seine Antwort nicht ab", Nothing, Back},
        FaultRow{"EndlessGreeting", EndlessGreeting(), nullptr,
                 "Antwort ohne Ende: der Server schließt seine Antwort nicht ab",
                 "Antwort ohne Ende: der Server schließt seine Antwort nicht ab", Nothing, Back},
        FaultRow{"ReplyNumberOverflow", ReplyNumberOverflow(), nullptr,
                 "Antwortnummer 99999 liegt außerhalb von -32768..32767",
                 "Antwortnummer 99999 liegt außerhalb von -32768..32767", Nothing, Back},
        FaultRow{"DataConnectionNeverMade", DataConnectionNeverMade(), nullptr,
                 "Zeitüberschreitung beim Warten auf die Datenverbindung",
                 "Zeitüberschreitung beim Warten auf die Datenverbindung", Nothing, Back},
        FaultRow{"DataFromForeignAddress", DataFromForeignAddress(), nullptr, "", "OK", TheLine,
                 Off},
        FaultRow{"StoreRefusedAfterData", StoreEndsWith("552 Exceeded storage allocation\r\n"),
                 nullptr, "552 Exceeded storage allocation\r\n", "552 Exceeded storage allocation",
                 Nothing, Back},
        FaultRow{"StorePreliminaryThenRefused",
                 StoreEndsWith("125 Still going\r\n452 Insufficient storage\r\n"), nullptr,
                 "452 Insufficient storage\r\n", "452 Insufficient storage", Nothing, Back},
        FaultRow{"StoreReplyWithoutNumber", StoreEndsWith("Stored, thanks\r\n"), nullptr,
                 "Stored, thanks\r\n", "Stored, thanks", Nothing, Off},
        FaultRow{"PortAndPasvRefused", RefusesUploadCommand("PORT", "500 PORT not understood\r\n"),
                 nullptr, "502 PASV not implemented\r\n", "502 PASV not implemented", Nothing,
                 Back},
        FaultRow{"AppendRefused",
                 RefusesUploadCommand("APPE", "550 zimbril.tmp: Permission denied\r\n"), nullptr,
                 "550 zimbril.tmp: Permission denied\r\n", "550 zimbril.tmp: Permission denied",
                 Nothing, Back},
        FaultRow{"ControlClosedAfterUploadData", ControlClosedAfterUploadData(), nullptr,
                 "Verbindung von der Gegenstelle geschlossen",
                 "Verbindung von der Gegenstelle geschlossen", TheLine, Off},
        FaultRow{"LocalFolderNotWritable", nullptr, [](TNMFTP&) { BlockPlayerFolder(); },
                 "Datei c:\\zimbril.add kann nicht erstellt werden", "", Nothing, Back},
        FaultRow{"ListCopyCannotBeCreated", nullptr, [](TNMFTP&) { ListCopyBlocked(); },
                 "Datei c:\\zimbril.tmp kann nicht erstellt werden",
                 "Datei c:\\zimbril.tmp kann nicht erstellt werden", TheLine, Off},
        FaultRow{"Abort421BeforeUploadData", AbortIn(true, "before", "421"), nullptr,
                 "421 Transfer aborted\r\n", "421 Transfer aborted", Nothing, Back},
        FaultRow{"Abort421DuringUploadData", AbortIn(true, "during", "421"), nullptr,
                 "421 Transfer aborted\r\n", "421 Transfer aborted", Nothing, Either},
        FaultRow{"Abort421AfterUploadData", AbortIn(true, "after", "421"), nullptr,
                 "421 Transfer aborted\r\n", "421 Transfer aborted", Nothing, Off},
        FaultRow{"Abort426BeforeUploadData", AbortIn(true, "before", "426"), nullptr,
                 "426 Transfer aborted\r\n", "426 Transfer aborted", Nothing, Either},
        FaultRow{"Abort426DuringUploadData", AbortIn(true, "during", "426"), nullptr,
                 "426 Transfer aborted\r\n", "426 Transfer aborted", Nothing, Either},
        FaultRow{"Abort426AfterUploadData", AbortIn(true, "after", "426"), nullptr,
                 "426 Transfer aborted\r\n", "426 Transfer aborted", Nothing, Off},
        FaultRow{"Abort421BeforeDownloadData", AbortIn(false, "before", "421"), nullptr,
                 "421 Transfer aborted\r\n", "421 Transfer aborted", TheLine, Off},
        FaultRow{"Abort421DuringDownloadData", AbortIn(false, "during", "421"), nullptr,
                 "421 Transfer aborted\r\n", "421 Transfer aborted", TheLine, Off},
        FaultRow{"Abort421AfterDownloadData", AbortIn(false, "after", "421"), nullptr,
                 "421 Transfer aborted\r\n", "421 Transfer aborted", TheLine, Off},
        FaultRow{"Abort426BeforeDownloadData", AbortIn(false, "before", "426"), nullptr,
                 "426 Transfer aborted\r\n", "426 Transfer aborted", TheLine, Off},
        FaultRow{"Abort426DuringDownloadData", AbortIn(false, "during", "426"), nullptr,
                 "426 Transfer aborted\r\n", "426 Transfer aborted", TheLine, Off},
        FaultRow{"Abort426AfterDownloadData", AbortIn(false, "after", "426"), nullptr,
                 "426 Transfer aborted\r\n", "426 Transfer aborted", TheLine, Off},
        FaultRow{"GreetingWithTextLines",
                 GreetsWith("220-Welcome to the zimbril scores\r\nBe kind to each other.\r\n"
                            "220 Ready\r\n"),
                 nullptr, "", "OK", TheLine, Off},
        FaultRow{"PreliminaryGreeting", GreetsWith("120 Ready in a minute\r\n220 Ready\r\n"),
                 nullptr, "", "OK", TheLine, Off},
        FaultRow{"Abort421BetweenTransfers", Abort421BetweenTransfers(), nullptr,
                 "421 Timeout.\r\n", "421 Timeout.", TheLine, Off},
        FaultRow{"HostDropsSyns", nullptr, SynDroppingHost, "Zeitüberschreitung bei Verbindung",
                 "Zeitüberschreitung bei Verbindung", Nothing, Back},
        // A client that keeps up reads the first "421" as the abort; one that falls behind
        // finds its receive buffer full first. Either way the transfer ends and is freed.
        FaultRow{"AbortFloodDuringDownload", AbortFlood(), nullptr,
                 "Empfangspuffer voll: mehr als 1048576 Byte ungelesen",
                 "Empfangspuffer voll: mehr als 1048576 Byte ungelesen", TheLine, Off,
                 "421 Go away\r\n"},
        // The server's word ends the wait for the data connection or for the data at once.
        FaultRow{"AbortBeforeTheListsDataConnection",
                 ListTransfer("150 Here\r\n", nullptr,
                              [](Connection& c, ftppeer::Commands& commands) {
                                  std::this_thread::sleep_for(100ms);
                                  c.SendAll("426 No data connection\r\n");
                                  ftppeer::AnswerQuit(c, commands);
                              }),
                 LongWaits, "426 No data connection\r\n", "426 No data connection", TheLine, Off,
                 nullptr, 3000},
        FaultRow{"RefusalDuringTheListsData",
                 ListTransfer(
                     "150 Here\r\n",
                     [](Connection& c, Connection& data) {
                         data.SendAll("0 x\r\n");
                         std::this_thread::sleep_for(100ms);
                         c.SendAll("425 Can't open data connection\r\n");
                         HoldUntilClosed(data);
                     },
                     [](Connection& c, ftppeer::Commands& commands) {
                         ftppeer::AnswerQuit(c, commands);
                     }),
                 LongWaits, "425 Can't open data connection\r\n", "425 Can't open data connection",
                 TheLine, Off, nullptr, 3000},
        FaultRow{"ControlDroppedDuringTheListsData",
                 ListTransfer(
                     "150 Here\r\n",
                     [](Connection& c, Connection& data) {
                         data.SendAll("0 x\r\n");
                         std::this_thread::sleep_for(100ms);
                         c.Close();
                         HoldUntilClosed(data);
                     },
                     [](Connection&, ftppeer::Commands&) {}),
                 LongWaits, "Steuerverbindung unterbrochen", "Steuerverbindung unterbrochen",
                 TheLine, Off, nullptr, 3000},
        FaultRow{"StorePreliminaryWithoutEnd", StoreStillGoing(), nullptr,
                 "Antwort ohne Ende: der Server schließt seine Antwort nicht ab",
                 "Antwort ohne Ende: der Server schließt seine Antwort nicht ab", Nothing, Off,
                 nullptr, 6000},
        // The list is shown: what the QUIT meets changes nothing.
        FaultRow{"QuitUnanswered", GoodbyeMeets([](Connection& c, ftppeer::Commands& commands) {
                     commands.Next(c);
                     c.WaitForClose();
                 }),
                 LongWaits, "", "OK", TheLine, Off, nullptr, 3000},
        FaultRow{"QuitRefused", GoodbyeMeets([](Connection& c, ftppeer::Commands& commands) {
                     commands.Next(c);
                     c.SendAll("500 Unknown command\r\n");
                     c.WaitForClose();
                 }),
                 LongWaits, "", "OK", TheLine, Off, nullptr, 3000},
        FaultRow{"ClosedAtQuit",
                 GoodbyeMeets([](Connection& c, ftppeer::Commands& commands) { commands.Next(c); }),
                 LongWaits, "", "OK", TheLine, Off, nullptr, 3000},
        // A cut-off list is not a list.
        FaultRow{"ListCutOffByReset",
                 ListTransfer(
                     "150 Here\r\n",
                     [](Connection&, Connection& data) {
                         data.SendAll("0 x\r\n");
                         std::this_thread::sleep_for(100ms);
                         data.Reset();
                     },
                     [](Connection& c, ftppeer::Commands& commands) {
                         c.SendAll("226 Sent\r\n");
                         ftppeer::AnswerQuit(c, commands);
                     }),
                 nullptr, "10054:Connection reset by peer", "10054:Connection reset by peer",
                 TheLine, Off},
        FaultRow{"ListShorterThanAnnounced",
                 ListTransfer(
                     "150 Opening BINARY mode data connection for zimbril.tmp (100 "
                     "bytes).\r\n",
                     [](Connection&, Connection& data) { data.SendAll("0 x\r\n"); },
                     [](Connection& c, ftppeer::Commands& commands) {
                         c.SendAll("226 Sent\r\n");
                         ftppeer::AnswerQuit(c, commands);
                     }),
                 nullptr, "Datei unvollständig: 5 von 100 Byte empfangen",
                 "Datei unvollständig: 5 von 100 Byte empfangen", TheLine, Off},
        FaultRow{"StoreAnsweredWithAnEmptyLine", StoreEndsWith("\r\n"), nullptr,
                 "Leere Antwort des Servers", "Leere Antwort des Servers", Nothing, Off}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

class GameComponent : public UploadTest {
protected:
    void SetUp() override {
        Main->Show();
        EndRoundWithScore(0);
    }
};

} // namespace

// The game's component bounds its connect and its name lookup by the stall time: a host that
// drops the connection's SYNs gives its box after that, not after the system's own two minutes
// of tries. Here the bound is shortened to 1 s.
TEST_F(GameComponent, HostThatDropsSynsGivesItsBoxWithinTheConnectTimeOut) {
    EXPECT_EQ(Result->FTP->TimeOut, TNMFTP::DefaultStallTimeOut);
    EXPECT_EQ(Result->FTP->TimeOut, Result->FTP->StallTimeOut);
    psockpeer::FullListener host;
    UseServer(host.Port(), "zimbril", "qzuv");
    Result->FTP->TimeOut = 1000;
    PlayerName = "";
    const auto start = std::chrono::steady_clock::now();
    Upload("x");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"Zeitüberschreitung bei Verbindung"});
    EXPECT_EQ(Result->StatusBar->PanelText().toStdString(), "Zeitüberschreitung bei Verbindung");
    EXPECT_TRUE(Result->CmdWorldWide->isEnabled()); // nothing reached any server
    EXPECT_FALSE(Result->FTP->Connected);
}
