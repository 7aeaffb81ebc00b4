// How the FTP transfers' waits end once the server has spoken, against a scripted server: an
// abort (426), a refusal (425), a server closing (421) or a control connection gone while the
// client waits for the data connection (actively or passively) or moves the data; preliminary
// replies without end; a list cut off by a reset or shorter than the server announced; an
// empty final reply.

#include "FtpFixture.h"
#include "RowName.h"

#include "../peers/ftp_ScriptedPassive.h"

#include <chrono>
#include <thread>

using namespace ftptest;
using ftppeer::Connection;

namespace {

using namespace std::chrono_literals;

// The server's side of a session; `silentPort` is a port whose connects are never answered.
using ServerScript = std::function<void(Connection&, ftppeer::Commands&, std::uint16_t silentPort)>;

class FtpWaitEnds : public FtpFixture {
protected:
    void SetUp() override {
        FtpFixture::SetUp();
        ftp->UserID = "zimbril";
        ftp->Password = "qzuv";
        // Long waits, so that one the server's word ends stands out.
        ftp->StallTimeOut = 10000;
        ftp->ActiveAcceptTimeOut = 10000;
        WriteFile(LocalPath("zimbril.add"), "42 Ann\r\n");
    }

    void Run(const ServerScript& script) {
        StartScript([this, script](Connection& c) { script(c, commands, silent.Port()); });
    }

    std::string Upload() {
        return Raised([&] { ftp->UploadAppend(LocalPath("zimbril.add"), "zimbril.tmp"); });
    }
    std::string Download() {
        return Raised([&] { ftp->Download("zimbril.tmp", LocalPath("zimbril.tmp")); });
    }

    psockpeer::FullListener silent;
};

// PASV answered with a port on 127.0.0.1.
std::string PassiveReplyFor(std::uint16_t port) {
    return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
           std::to_string(port % 256) + ").\r\n";
}

// PASV, the client's data connection, and the transfer command answered with `reply`.
int PassiveTransfer(Connection& c, ftppeer::Commands& commands, const std::string& reply) {
    commands.Next(c); // PASV
    ftppeer::PassiveListener listener;
    c.SendAll(ftppeer::PassiveReply(listener));
    const int data = listener.Accept();
    commands.Next(c);
    c.SendAll(reply);
    return data;
}

// Holds the data connection open without reading it until the client has closed it.
void HoldUntilClosed(Connection& data) {
    if (data.Handle() >= 0)
        psockpeer::WaitFor(data.Handle(), POLLRDHUP);
}

// ---- The server's word ends the wait at once ----

struct ServerWordCase {
    const char* name;
    bool upload;
    bool passive;
    ServerScript script;
    const char* raised;
};
using zk_test::PrintTo;

class FtpServerWord : public FtpWaitEnds, public testing::WithParamInterface<ServerWordCase> {};

// The wait ends within a second or so, not after the stall time of 10 s, with the server's
// line or with the control connection's loss.
TEST_P(FtpServerWord, EndsTheTransferAtOnce) {
    const ServerWordCase& row = GetParam();
    if (row.upload)
        WriteFile(LocalPath("zimbril.add"), std::string(32 * 1024 * 1024, 'u'));
    Run(row.script);
    ftp->Passive = row.passive;
    ftp->Connect();
    const auto start = std::chrono::steady_clock::now();
    const std::string raised = row.upload ? Upload() : Download();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(raised, row.raised);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(ftp->DataSocket, nullptr);
    EXPECT_FALSE(ftp->Canceled);
    Raised([&] { ftp->Disconnect(); });
}

INSTANTIATE_TEST_SUITE_P(
    Words, FtpServerWord,
    testing::Values(
        ServerWordCase{"AbortWhileAwaitingTheDataConnection", false, false,
                       [](Connection& c, ftppeer::Commands& commands, std::uint16_t) {
                           ftppeer::LogIn(c, commands);
                           ftppeer::AwaitTransfer(c, commands, "150 Here\r\n");
                           std::this_thread::sleep_for(100ms);
                           c.SendAll("426 No data connection\r\n");
                           ftppeer::AnswerQuit(c, commands);
                       },
                       "426 No data connection\r\n"},
        ServerWordCase{"ClosingWhileAwaitingTheDataConnection", true, false,
                       [](Connection& c, ftppeer::Commands& commands, std::uint16_t) {
                           ftppeer::LogIn(c, commands);
                           ftppeer::AwaitTransfer(c, commands, "150 Ok\r\n421 Closing\r\n");
                       },
                       "421 Closing\r\n"},
        ServerWordCase{"ControlClosedWhileAwaitingTheDataConnection", false, false,
                       [](Connection& c, ftppeer::Commands& commands, std::uint16_t) {
                           ftppeer::LogIn(c, commands);
                           ftppeer::AwaitTransfer(c, commands, "150 Here\r\n");
                       },
                       "Steuerverbindung unterbrochen"},
        ServerWordCase{"AbortDuringTheDownloadsData", false, false,
                       [](Connection& c, ftppeer::Commands& commands, std::uint16_t) {
                           ftppeer::LogIn(c, commands);
                           const std::string port =
                               ftppeer::AwaitTransfer(c, commands, "150 Here\r\n");
                           Connection data(ftppeer::OpenData(port));
                           data.SendAll("5 first\r\n");
                           std::this_thread::sleep_for(100ms);
                           c.SendAll("426 Aborted\r\n");
                           HoldUntilClosed(data);
                           ftppeer::AnswerQuit(c, commands);
                       },
                       "426 Aborted\r\n"},
        ServerWordCase{"ControlClosedDuringTheDownloadsData", false, false,
                       [](Connection& c, ftppeer::Commands& commands, std::uint16_t) {
                           ftppeer::LogIn(c, commands);
                           const std::string port =
                               ftppeer::AwaitTransfer(c, commands, "150 Here\r\n");
                           Connection data(ftppeer::OpenData(port));
                           data.SendAll("5 first\r\n");
                           std::this_thread::sleep_for(100ms);
                           c.Close();
                           HoldUntilClosed(data);
                       },
                       "Steuerverbindung unterbrochen"},
        // The data connection stands (passive mode), but the server says it has failed.
        ServerWordCase{"RefusalDuringThePassiveDownloadsData", false, true,
                       [](Connection& c, ftppeer::Commands& commands, std::uint16_t) {
                           ftppeer::LogIn(c, commands);
                           Connection data(PassiveTransfer(c, commands, "150 Here\r\n"));
                           std::this_thread::sleep_for(100ms);
                           c.SendAll("425 Can't open data connection\r\n");
                           HoldUntilClosed(data);
                           ftppeer::AnswerQuit(c, commands);
                       },
                       "425 Can't open data connection\r\n"},
        // The upload's data fills the socket buffers, which the server never empties.
        ServerWordCase{"AbortDuringTheUploadsData", true, false,
                       [](Connection& c, ftppeer::Commands& commands, std::uint16_t) {
                           ftppeer::LogIn(c, commands);
                           const std::string port =
                               ftppeer::AwaitTransfer(c, commands, "150 Ok\r\n");
                           Connection data(ftppeer::OpenData(port));
                           std::this_thread::sleep_for(200ms);
                           c.SendAll("426 Aborted\r\n");
                           ftppeer::AnswerQuit(c, commands);
                       },
                       "426 Aborted\r\n"},
        ServerWordCase{"ClosingWhileThePassiveConnectIsUnanswered", false, true,
                       [](Connection& c, ftppeer::Commands& commands, std::uint16_t silent) {
                           ftppeer::LogIn(c, commands);
                           commands.Next(c); // PASV
                           c.SendAll(PassiveReplyFor(silent));
                           std::this_thread::sleep_for(200ms);
                           c.SendAll("421 Closing\r\n");
                       },
                       "421 Closing\r\n"},
        ServerWordCase{"ControlClosedWhileThePassiveConnectIsUnanswered", false, true,
                       [](Connection& c, ftppeer::Commands& commands, std::uint16_t silent) {
                           ftppeer::LogIn(c, commands);
                           commands.Next(c); // PASV
                           c.SendAll(PassiveReplyFor(silent));
                           std::this_thread::sleep_for(200ms);
                       },
                       "Steuerverbindung unterbrochen"}),
    [](const auto& info) { return std::string(info.param.name); });

// A 425 while the client waits for the server's connection is no end but the server's word
// that it cannot reach the client: the upload goes again in passive mode at once.
TEST_F(FtpWaitEnds, RefusalWhileAwaitingTheDataConnectionGoesPassiveAtOnce) {
    std::string stored;
    Run([&](Connection& c, ftppeer::Commands& commands, std::uint16_t) {
        ftppeer::LogIn(c, commands);
        ftppeer::AwaitTransfer(c, commands, "150 Ok to send data.\r\n");
        std::this_thread::sleep_for(100ms);
        c.SendAll("425 Failed to establish connection.\r\n");
        Connection data(PassiveTransfer(c, commands, "150 Ok\r\n"));
        stored = data.ReceiveAll();
        c.SendAll("226 Done\r\n");
        ftppeer::AnswerQuit(c, commands);
    });
    ftp->Connect();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Upload(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(ftp->Passive);
    EXPECT_FALSE(ftp->Canceled);
    ftp->Disconnect();
    std::vector<std::string> verbs;
    for (const std::string& line : Sent())
        verbs.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(verbs,
              (std::vector<std::string>{"USER", "PASS", "PORT", "APPE", "PASV", "APPE", "QUIT"}));
    EXPECT_EQ(stored, "42 Ann\r\n");
}

// ---- Preliminary replies have an end ----

// A server that says "125 still storing" over and over has not answered: the final reply as a
// whole is bounded by the stall time, like any one reply.
TEST_F(FtpWaitEnds, PreliminaryRepliesWithoutEndFailAfterTheStallTime) {
    Run([](Connection& c, ftppeer::Commands& commands, std::uint16_t) {
        ftppeer::LogIn(c, commands);
        const std::string port = ftppeer::AwaitTransfer(c, commands, "150 Ok\r\n");
        {
            Connection data(ftppeer::OpenData(port));
            data.ReceiveAll();
        }
        // For 20 s at most, or until the client speaks or goes.
        for (int i = 0; i < 200 && !psockpeer::WaitFor(c.Handle(), POLLIN, 100); ++i)
            c.SendAll("125 Still storing\r\n");
        ftppeer::AnswerQuit(c, commands);
    });
    ftp->StallTimeOut = 1000;
    ftp->Connect();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Upload(), "Antwort ohne Ende: der Server schließt seine Antwort nicht ab");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(ftp->DataSocket, nullptr);
    Raised([&] { ftp->Disconnect(); });
}

// ---- A cut-off list is not a list ----

struct CutOffCase {
    const char* name;
    const char* retrReply;
    bool reset; // the data connection ends by a reset instead of a close
    const char* raised;
};

class FtpCutOffDownload : public FtpWaitEnds, public testing::WithParamInterface<CutOffCase> {};

// Nine bytes come; the server then says 226 all the same.
TEST_P(FtpCutOffDownload, FailsEvenWhenTheServerSaysItIsDone) {
    const CutOffCase& row = GetParam();
    Run([&](Connection& c, ftppeer::Commands& commands, std::uint16_t) {
        ftppeer::LogIn(c, commands);
        const std::string port = ftppeer::AwaitTransfer(c, commands, row.retrReply);
        {
            Connection data(ftppeer::OpenData(port));
            data.SendAll("5 first\r\n");
            if (row.reset) {
                std::this_thread::sleep_for(100ms);
                data.Reset();
            }
        }
        c.SendAll("226 Transfer complete\r\n");
        ftppeer::AnswerQuit(c, commands);
    });
    bool succeeded = false;
    ftp->OnSuccess = [&](NMFtp::TCmdType) { succeeded = true; };
    ftp->Connect();
    EXPECT_EQ(Download(), row.raised);
    EXPECT_EQ(succeeded, *row.raised == '\0');
    EXPECT_EQ(ftp->DataSocket, nullptr);
    ftp->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Lists, FtpCutOffDownload,
    testing::Values(
        CutOffCase{"ResetAfterPart", "150 Here\r\n", true, "10054:Connection reset by peer"},
        CutOffCase{"ShorterThanAnnounced",
                   "150 Opening BINARY mode data connection for zimbril.tmp (100 bytes).\r\n",
                   false, "Datei unvollständig: 9 von 100 Byte empfangen"},
        CutOffCase{"ShorterThanAnnouncedOnALaterLine",
                   "150-Opening\r\n150-for 100 bytes\r\n150 go\r\n", false,
                   "Datei unvollständig: 9 von 100 Byte empfangen"},
        CutOffCase{"AsLongAsAnnounced", "150 Opening (9 bytes).\r\n", false, ""},
        // A server that converts line ends may send more than the file's size.
        CutOffCase{"LongerThanAnnounced", "150 Opening (5 bytes).\r\n", false, ""},
        // The reply code is no size: "150 Bytes follow" announces nothing.
        CutOffCase{"NoSizeAnnounced", "150 Bytes follow\r\n", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
