// Faults through the whole game path: "Upload Result" on the results screen, the FTP client,
// and a real (pyftpdlib) or scripted server that misbehaves at one point. For every row: the
// text the player sees, the status the screen is left with, that the game goes on ("Play
// again" starts a round), that the score file still holds the score line, and that the
// server's list holds the line at most once. docs/faults.md lists the rows with their texts.

#include "UploadTest.h"

#include "../peers/ftp_Scripted.h"
#include "../peers/ftp_Pyftpdlib.h"
#include "files.h"

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using ftppeer::Connection;
using namespace std::chrono_literals;

// What the scripted server did with the upload's data.
struct ServerSide {
    std::string appended;
};

using Script = std::function<void(Connection&, ftppeer::Commands&, ServerSide&)>;

struct FaultRow {
    const char* name;
    Script script;            // the scripted server; none: pyftpdlib
    void (*arrange)(TNMFTP&); // a change to the client before the upload
    const char* seen;         // the error report ("" for none)
    const char* status;       // the status text left standing
};

// The player's folder for "c:\\" cannot be made: a file stands where it would go.
void BlockPlayerFolder() {
    const std::filesystem::path folder = platform::MapFileName("c:\\x").parent_path();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder.parent_path());
    std::ofstream(folder) << "not a folder";
}

// The local list copy is written to a device that is always full.
void ListCopyOnFullDisk() {
    const std::filesystem::path copy = platform::MapFileName("c:\\zimbril.tmp");
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::remove(copy);
    std::filesystem::create_symlink("/dev/full", copy);
}

// ---- Scripted servers ----

constexpr auto Settle = 100ms; // lets the client take one thing before the next comes

void Upload(Connection& c, ftppeer::Commands& commands, ServerSide& side,
            const std::string& final = "226 Stored\r\n") {
    const std::string port = ftppeer::AwaitTransfer(c, commands, "150 Ok\r\n");
    {
        Connection data(ftppeer::OpenData(port));
        side.appended += data.ReceiveAll();
    }
    c.SendAll(final);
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
// 426 the session goes on to QUIT.
Script AbortIn(bool upload, const char* when, const char* code) {
    return [=](Connection& c, ftppeer::Commands& commands, ServerSide& side) {
        const std::string abort = std::string(code) + " Transfer aborted\r\n";
        const bool closes = std::string(code) == "421";
        ftppeer::LogIn(c, commands);
        if (!upload)
            Upload(c, commands, side);
        const std::string port = ftppeer::AwaitTransfer(c, commands, "150 Ok\r\n");
        const std::string stage = when;
        if (stage == "before") {
            std::this_thread::sleep_for(Settle);
            c.SendAll(abort);
            if (closes)
                return; // and no data connection
            std::this_thread::sleep_for(Settle);
        }
        {
            Connection data(ftppeer::OpenData(port));
            if (upload) {
                if (stage == "during")
                    c.SendAll(abort);
                side.appended += data.ReceiveAll();
            } else {
                data.SendAll("5 first\r\n");
                if (stage == "during") {
                    c.SendAll(abort);
                    std::this_thread::sleep_for(Settle);
                }
                data.SendAll("6 second\r\n");
            }
        }
        if (stage == "after")
            c.SendAll(abort);
        else if (stage == "before" || (stage == "during" && upload))
            ; // the abort was the transfer's reply
        else
            c.SendAll("226 Done\r\n");
        if (closes)
            return;
        if (upload)
            Download(c, commands, "0 x\r\n");
        ftppeer::AnswerQuit(c, commands);
    };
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

Script StoreRefusedAfterData() {
    return [](Connection& c, ftppeer::Commands& commands, ServerSide& side) {
        ftppeer::LogIn(c, commands);
        ServerSide received;
        Upload(c, commands, received, "552 Exceeded storage allocation\r\n");
        (void)side; // a refused store adds nothing to the list
        ftppeer::AnswerQuit(c, commands);
    };
}

class FaultTable : public UploadTest, public testing::WithParamInterface<FaultRow> {
protected:
    void SetUp() override {
        Result->FTP->StallTimeOut = 500;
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
    Upload("x");
    if (scripted)
        scripted->Stop();

    const std::vector<std::string> seen = TakeReports();
    EXPECT_EQ(seen, *row.seen ? std::vector<std::string>{row.seen} : std::vector<std::string>{});
    EXPECT_EQ(Result->StatusBar->PanelText().toStdString(), row.status);
    EXPECT_FALSE(Result->FTP->Connected);
    EXPECT_EQ(Result->FTP->DataSocket, nullptr);
    // The score line is kept, whatever happened to it on the way.
    if (std::string(row.name) != "LocalFolderNotWritable") {
        EXPECT_EQ(platform::ReadFileBytes("c:\\zimbril.add"), "0 x\r\n");
    }
    // The list on the server holds the line once at most: never doubled, never cut.
    const std::string list =
        row.script ? side.appended : real.ReadServedFile("zimbril.tmp").value_or("");
    EXPECT_TRUE(list.empty() || list == "0 x\r\n" || list == "0 x\n") << list;
    // The game goes on: "Play again" starts the next round.
    Result->CmdPlay->click();
    EXPECT_TRUE(Main->isVisible());
    EXPECT_TRUE(Result->CmdWorldWide->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FaultTable,
    testing::Values(
        FaultRow{"LoginRefused", nullptr,
                 [](TNMFTP& f) {
                     f.Password = "wrong";
                     f.StallTimeOut = 10000;
                 },
                 "530 Authentication failed.\r\n", "Connecting to the zimbril server!"},
        FaultRow{"ConnectionRefused", nullptr, [](TNMFTP& f) { f.Port = psockpeer::ClosedPort(); },
                 "Verbindung fehlgeschlagen", "Connecting to the zimbril server!"},
        FaultRow{"HostUnknown", nullptr, [](TNMFTP& f) { f.Host = "no-such-host.invalid"; },
                 "Null Externe Adresse", "Connecting to the zimbril server!"},
        FaultRow{"ControlClosedMidReply", ClosedMidReply(), nullptr,
                 "Verbindung von der Gegenstelle geschlossen", "Connecting to the zimbril server!"},
        FaultRow{"ReplyWithoutEnd", ReplyWithoutEnd(), nullptr,
                 "Zeitüberschreitung beim Warten auf eine Antwort",
                 "Connecting to the zimbril server!"},
        FaultRow{"ReplyNumberOverflow", ReplyNumberOverflow(), nullptr,
                 "Antwortnummer 99999 liegt außerhalb von -32768..32767",
                 "Connecting to the zimbril server!"},
        FaultRow{"DataConnectionNeverMade", DataConnectionNeverMade(), nullptr,
                 "Zeitüberschreitung beim Warten auf die Datenverbindung", "Uploading 0 zimbrils!"},
        FaultRow{"DataFromForeignAddress", DataFromForeignAddress(), nullptr, "", "OK"},
        FaultRow{"StoreRefusedAfterData", StoreRefusedAfterData(), nullptr,
                 "552 Exceeded storage allocation\r\n", "Uploading 0 zimbrils!"},
        FaultRow{"LocalFolderNotWritable", nullptr, [](TNMFTP&) { BlockPlayerFolder(); },
                 "Datei c:\\zimbril.add kann nicht erstellt werden", ""},
        FaultRow{"DiskFullWhileTheListIsCaptured", nullptr, [](TNMFTP&) { ListCopyOnFullDisk(); },
                 "Datei c:\\zimbril.tmp kann nicht erstellt werden",
                 "Downloading the world wide zimbrils!"},
        FaultRow{"Abort421BeforeUploadData", AbortIn(true, "before", "421"), nullptr,
                 "421 Transfer aborted\r\n", "Uploading 0 zimbrils!"},
        FaultRow{"Abort421DuringUploadData", AbortIn(true, "during", "421"), nullptr,
                 "421 Transfer aborted\r\n", "Uploading 0 zimbrils!"},
        FaultRow{"Abort421AfterUploadData", AbortIn(true, "after", "421"), nullptr,
                 "421 Transfer aborted\r\n", "Uploading 0 zimbrils!"},
        FaultRow{"Abort426BeforeUploadData", AbortIn(true, "before", "426"), nullptr,
                 "426 Transfer aborted\r\n", "Uploading 0 zimbrils!"},
        FaultRow{"Abort426DuringUploadData", AbortIn(true, "during", "426"), nullptr,
                 "426 Transfer aborted\r\n", "Uploading 0 zimbrils!"},
        FaultRow{"Abort426AfterUploadData", AbortIn(true, "after", "426"), nullptr,
                 "426 Transfer aborted\r\n", "Uploading 0 zimbrils!"},
        FaultRow{"Abort421BeforeDownloadData", AbortIn(false, "before", "421"), nullptr,
                 "421 Transfer aborted\r\n", "Downloading the world wide zimbrils!"},
        FaultRow{"Abort421DuringDownloadData", AbortIn(false, "during", "421"), nullptr, "", "OK"},
        FaultRow{"Abort421AfterDownloadData", AbortIn(false, "after", "421"), nullptr, "", "OK"},
        FaultRow{"Abort426BeforeDownloadData", AbortIn(false, "before", "426"), nullptr,
                 "Datei c:\\zimbril.tmp kann nicht geöffnet werden", "Loading data..."},
        FaultRow{"Abort426DuringDownloadData", AbortIn(false, "during", "426"), nullptr, "", "OK"},
        FaultRow{"Abort426AfterDownloadData", AbortIn(false, "after", "426"), nullptr, "", "OK"}),
    [](const auto& info) { return std::string(info.param.name); });
