// Passive mode against the scripted server: the fallback from a refused or failed active data
// connection (on the same login, kept for later transfers, never storing twice), the 227 reply
// in its many forms and its faults, and a passive port where nothing listens.

#include "FtpFixture.h"
#include "RowName.h"

#include "../peers/ftp_ScriptedPassive.h"

#include <algorithm>
#include <chrono>

using namespace ftptest;
using ftppeer::Connection;

namespace {

class FtpPassive : public FtpFixture {
protected:
    void SetUp() override {
        FtpFixture::SetUp();
        ftp->ReportLevel = 4;
        ftp->UserID = "zimbril";
        ftp->Password = "qzuv";
        WriteFile(LocalPath("zimbril.add"), "42 Ann\r\n");
    }

    // The server's side of one passive transfer after its PASV: the 227, the client's data
    // connection, the transfer command answered with 150, `step` on the data connection, 226.
    void ServePassive(Connection& connection, const std::function<void(Connection&)>& step) {
        ftppeer::PassiveListener listener;
        connection.SendAll(ftppeer::PassiveReply(listener));
        Connection data(listener.Accept());
        commands.Next(connection);
        connection.SendAll("150 Ok\r\n");
        step(data);
        data.Close();
        connection.SendAll("226 Done\r\n");
    }

    void StoreWhatComes(Connection& data) { stored += data.ReceiveAll(); }
    static void SendList(Connection& data) { data.SendAll("42 Ann\r\n7 Bob\r\n"); }

    // Upload and download on one login, as the results screen does.
    void Exchange() {
        ftp->Connect();
        ftp->UploadAppend(LocalPath("zimbril.add"), "zimbril.tmp");
        ftp->Download("zimbril.tmp", LocalPath("zimbril.tmp"));
        ftp->Disconnect();
    }

    // The commands without their arguments.
    std::vector<std::string> Verbs() {
        std::vector<std::string> verbs;
        for (const std::string& line : Sent())
            verbs.push_back(line.substr(0, line.find(' ')));
        return verbs;
    }

    // A status report that begins with `text`.
    bool Reported(const std::string& text) const {
        return std::any_of(statuses.begin(), statuses.end(),
                           [&](const std::string& s) { return s.rfind(text, 0) == 0; });
    }

    std::string stored;
};

// ---- Falling back from active mode ----

struct RefusalCase {
    const char* name;
    const char* portReply;
};

class FtpPortRefused : public FtpPassive, public testing::WithParamInterface<RefusalCase> {};

// A server that will not connect to the announced address (behind a NAT it is foreign to the
// server) gets the same upload in passive mode on the same login; the download after it goes
// passive at once.
TEST_P(FtpPortRefused, UploadGoesPassiveOnTheSameLoginAndStaysPassive) {
    StartScript([this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        commands.Next(connection);
        connection.SendAll(GetParam().portReply);
        commands.Next(connection); // PASV
        ServePassive(connection, [this](Connection& data) { StoreWhatComes(data); });
        commands.Next(connection); // PASV
        ServePassive(connection, SendList);
        ftppeer::AnswerQuit(connection, commands);
    });
    Exchange();
    EXPECT_EQ(Verbs(), (std::vector<std::string>{"USER", "PASS", "PORT", "PASV", "APPE", "PASV",
                                                 "RETR", "QUIT"}));
    EXPECT_EQ(stored, "42 Ann\r\n");
    EXPECT_EQ(ReadFile(LocalPath("zimbril.tmp")), "42 Ann\r\n7 Bob\r\n");
    EXPECT_TRUE(Reported("Datenverbindung aktiv (PORT)"));
    EXPECT_TRUE(Reported("Aktive Datenverbindung gescheitert, weiter im Passivmodus"));
    EXPECT_TRUE(Reported("Datenverbindung passiv (PASV)"));
    EXPECT_TRUE(ftp->Passive); // for the rest of the run
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpPortRefused,
    testing::Values(
        RefusalCase{"Pyftpdlib501",
                    "501 Rejected data connection to foreign address 10.77.0.2:36569.\r\n"},
        RefusalCase{"Vsftpd500", "500 Illegal PORT command.\r\n"},
        RefusalCase{"CannotConnect425", "425 Can't connect to specified address.\r\n"},
        RefusalCase{"TimedOut421", "421 Active data channel timed out.\r\n"},
        RefusalCase{"MultiLine550", "550-No\r\n550 PORT to that address.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// 425 to APPE: the server opened nothing and stored nothing, so the upload goes again in passive
// mode, and the line is stored once.
TEST_F(FtpPassive, Refused425AfterAppeGoesPassiveAndStoresTheLineOnce) {
    int activeConnections = 0;
    StartScript([&, this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        const std::string port = commands.Next(connection);
        connection.SendAll("200 PORT command successful.\r\n");
        commands.Next(connection); // APPE
        connection.SendAll("425 Can't open data connection.\r\n");
        commands.Next(connection); // PASV
        ServePassive(connection, [this](Connection& data) { StoreWhatComes(data); });
        // The announced port must be closed by now: a late connection stores nothing.
        const int late = ftppeer::OpenData(port);
        activeConnections += late >= 0;
        if (late >= 0)
            close(late);
        commands.Next(connection); // PASV
        ServePassive(connection, SendList);
        ftppeer::AnswerQuit(connection, commands);
    });
    Exchange();
    EXPECT_EQ(Verbs(), (std::vector<std::string>{"USER", "PASS", "PORT", "APPE", "PASV", "APPE",
                                                 "PASV", "RETR", "QUIT"}));
    EXPECT_EQ(stored, "42 Ann\r\n");
    EXPECT_EQ(activeConnections, 0);
    EXPECT_EQ(ReadFile(LocalPath("zimbril.tmp")), "42 Ann\r\n7 Bob\r\n");
}

// The server said 150 but its connection never came (a firewall drops it): after the short
// bound the client closes its port, hears the server's failure and goes passive.
TEST_F(FtpPassive, NoDataConnectionAfter150GoesPassiveWithinTheBound) {
    StartScript([this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        commands.Next(connection);
        connection.SendAll("200 PORT command successful.\r\n");
        commands.Next(connection); // APPE
        connection.SendAll("150 Ok to send data.\r\n");
        connection.SendAll("425 Failed to establish connection.\r\n");
        commands.Next(connection); // PASV
        ServePassive(connection, [this](Connection& data) { StoreWhatComes(data); });
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->ActiveAcceptTimeOut = 300;
    ftp->Connect();
    const auto start = std::chrono::steady_clock::now();
    ftp->UploadAppend(LocalPath("zimbril.add"), "zimbril.tmp");
    const auto took = std::chrono::steady_clock::now() - start;
    ftp->Disconnect();
    EXPECT_EQ(Verbs(),
              (std::vector<std::string>{"USER", "PASS", "PORT", "APPE", "PASV", "APPE", "QUIT"}));
    EXPECT_EQ(stored, "42 Ann\r\n");
    EXPECT_LT(took, std::chrono::milliseconds(ftp->StallTimeOut));
}

// A server that says it stored what it never got is not asked a second time.
TEST_F(FtpPassive, NoDataConnectionAndASuccessReplyIsNotRepeated) {
    StartScript([this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        commands.Next(connection);
        connection.SendAll("200 PORT command successful.\r\n");
        commands.Next(connection); // APPE
        connection.SendAll("150 Ok to send data.\r\n226 Transfer complete.\r\n");
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->ActiveAcceptTimeOut = 300;
    ftp->Connect();
    EXPECT_EQ(Raised([&] { ftp->UploadAppend(LocalPath("zimbril.add"), "zimbril.tmp"); }),
              "Zeitüberschreitung beim Warten auf die Datenverbindung");
    ftp->Disconnect();
    EXPECT_EQ(Verbs(), (std::vector<std::string>{"USER", "PASS", "PORT", "APPE", "QUIT"}));
}

// The owner may ask for passive mode: no PORT goes out, even where active mode would work.
TEST_F(FtpPassive, PassiveSetByTheOwnerSendsNoPort) {
    StartScript([this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        commands.Next(connection); // PASV
        ServePassive(connection, [this](Connection& data) { StoreWhatComes(data); });
        commands.Next(connection); // PASV
        ServePassive(connection, SendList);
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->Passive = true;
    Exchange();
    EXPECT_EQ(Verbs(),
              (std::vector<std::string>{"USER", "PASS", "PASV", "APPE", "PASV", "RETR", "QUIT"}));
    EXPECT_EQ(stored, "42 Ann\r\n");
    EXPECT_FALSE(Reported("Datenverbindung aktiv (PORT)"));
    EXPECT_TRUE(Reported("Passive Datenverbindung zu 127.0.0.1:"));
}

// A refusal in passive mode is the transfer's failure: there is no third way.
TEST_F(FtpPassive, RefusedPasvAfterRefusedPortRaisesThePasvLine) {
    StartScript([this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        commands.Next(connection);
        connection.SendAll("500 Illegal PORT command.\r\n");
        commands.Next(connection);
        connection.SendAll("502 PASV not implemented.\r\n");
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->Connect();
    EXPECT_EQ(Raised([&] { ftp->UploadAppend(LocalPath("zimbril.add"), "zimbril.tmp"); }),
              "502 PASV not implemented.\r\n");
    EXPECT_EQ(ftp->DataSocket, nullptr);
    EXPECT_TRUE(ftp->Connected);
    ftp->Disconnect();
    EXPECT_EQ(Verbs(), (std::vector<std::string>{"USER", "PASS", "PORT", "PASV", "QUIT"}));
}

// ---- The 227 reply ----

struct ReplyFormCase {
    const char* name;
    // The reply; %s stands for the six numbers.
    const char* form;
    const char* address;
};

class FtpPassiveReply : public FtpPassive, public testing::WithParamInterface<ReplyFormCase> {};

// Wherever the numbers stand, only their port counts: the data connection goes to the control
// connection's peer, whatever address the reply names.
TEST_P(FtpPassiveReply, PortIsTakenAndTheControlPeerIsUsed) {
    StartScript([this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        commands.Next(connection);
        connection.SendAll("500 Illegal PORT command.\r\n");
        commands.Next(connection);
        ftppeer::PassiveListener listener;
        std::string reply = GetParam().form;
        reply.replace(reply.find("%s"), 2, listener.Numbers(GetParam().address));
        connection.SendAll(reply);
        Connection data(listener.Accept());
        commands.Next(connection);
        connection.SendAll("150 Ok\r\n");
        SendList(data);
        data.Close();
        connection.SendAll("226 Done\r\n");
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->Connect();
    ftp->Download("zimbril.tmp", LocalPath("zimbril.tmp"));
    ftp->Disconnect();
    EXPECT_EQ(ReadFile(LocalPath("zimbril.tmp")), "42 Ann\r\n7 Bob\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FtpPassiveReply,
    testing::Values(
        ReplyFormCase{"Parentheses", "227 Entering Passive Mode (%s).\r\n", "127,0,0,1"},
        ReplyFormCase{"Bare", "227 Entering Passive Mode %s\r\n", "127,0,0,1"},
        ReplyFormCase{"EqualsSign", "227 =%s\r\n", "127,0,0,1"},
        ReplyFormCase{"BlanksAfterCommas", "227 ok (%s)\r\n", "127, 0, 0, 1"},
        ReplyFormCase{"NumberBeforeIt", "227 Passive 2 go (%s)\r\n", "127,0,0,1"},
        ReplyFormCase{"PrivateAddressOfAServerBehindNat", "227 Entering Passive Mode (%s).\r\n",
                      "10,0,0,5"},
        ReplyFormCase{"AnotherHost", "227 Entering Passive Mode (%s).\r\n", "192,0,2,1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadReplyCase {
    const char* name;
    const char* reply;
};

class FtpBadPassiveReply : public FtpPassive, public testing::WithParamInterface<BadReplyCase> {};

TEST_P(FtpBadPassiveReply, IsAnFtpExceptionWithTheServersLine) {
    StartScript([this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        commands.Next(connection);
        connection.SendAll("500 Illegal PORT command.\r\n");
        commands.Next(connection);
        connection.SendAll(GetParam().reply);
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->Connect();
    try {
        ftp->Download("zimbril.tmp", LocalPath("zimbril.tmp"));
        ADD_FAILURE() << "no exception";
    } catch (const FTPException& error) {
        EXPECT_STREQ(error.what(), GetParam().reply);
    }
    EXPECT_FALSE(std::filesystem::exists(LocalPath("zimbril.tmp")));
    EXPECT_EQ(ftp->DataSocket, nullptr);
    EXPECT_TRUE(ftp->Connected); // the session stands
    ftp->Disconnect();
    EXPECT_EQ(Verbs(), (std::vector<std::string>{"USER", "PASS", "PORT", "PASV", "QUIT"}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FtpBadPassiveReply,
    testing::Values(
        BadReplyCase{"NoNumbers", "227 Entering Passive Mode.\r\n"},
        BadReplyCase{"FiveNumbers", "227 Entering Passive Mode (127,0,0,1,19).\r\n"},
        BadReplyCase{"SevenNumbers", "227 Entering Passive Mode (127,0,0,1,19,1,2).\r\n"},
        BadReplyCase{"PortZero", "227 Entering Passive Mode (127,0,0,1,0,0).\r\n"},
        BadReplyCase{"PortPartOver255", "227 Entering Passive Mode (127,0,0,1,256,1).\r\n"},
        BadReplyCase{"AddressPartOver255", "227 Entering Passive Mode (127,0,0,300,19,1).\r\n"},
        BadReplyCase{"LongNumber", "227 Entering Passive Mode (127,0,0,1,0019,1).\r\n"},
        BadReplyCase{"OtherCode", "200 PASV ok (127,0,0,1,19,1).\r\n"},
        BadReplyCase{"Garbage", "227 \x01\xff,,,(,)\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The passive connect ----

struct DeadPortCase {
    const char* name;
    bool answers; // a refusal comes at once; otherwise the connect is never answered
};

class FtpDeadPassivePort : public FtpPassive, public testing::WithParamInterface<DeadPortCase> {};

TEST_P(FtpDeadPassivePort, FailsWithinTheStallTimeNamingTheServersLine) {
    std::unique_ptr<psockpeer::FullListener> silent;
    std::uint16_t port = 0;
    if (GetParam().answers) {
        port = psockpeer::ClosedPort();
    } else {
        silent = std::make_unique<psockpeer::FullListener>();
        port = silent->Port();
    }
    const std::string reply = "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) +
                              "," + std::to_string(port % 256) + ").";
    StartScript([&, this](Connection& connection) {
        ftppeer::LogIn(connection, commands);
        commands.Next(connection);
        connection.SendAll("500 Illegal PORT command.\r\n");
        commands.Next(connection);
        connection.SendAll(reply + "\r\n");
        ftppeer::AnswerQuit(connection, commands);
    });
    ftp->StallTimeOut = 1000;
    ftp->Connect();
    const auto start = std::chrono::steady_clock::now();
    const std::string error = Raised([&] { ftp->Download("zimbril.tmp", LocalPath("x")); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error.rfind("Passive Datenverbindung fehlgeschlagen: ", 0), 0u) << error;
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
    EXPECT_NE(error.find(reply), std::string::npos) << error;
    EXPECT_LT(took, std::chrono::milliseconds(ftp->StallTimeOut + 1000));
    EXPECT_EQ(ftp->DataSocket, nullptr);
    ftp->Disconnect();
    EXPECT_EQ(Verbs(), (std::vector<std::string>{"USER", "PASS", "PORT", "PASV", "QUIT"}));
}

INSTANTIATE_TEST_SUITE_P(Ports, FtpDeadPassivePort,
                         testing::Values(DeadPortCase{"NothingListens", true},
                                         DeadPortCase{"ConnectNeverAnswered", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
