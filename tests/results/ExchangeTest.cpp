// "Upload Result" against a real FTP server (pyftpdlib on loopback): the name dialog, the
// score file, the list on the server and on the screen, the failures a player sees, leaving
// the screen in the middle of an exchange, and the proxy found in the player's settings.

#include "UploadTest.h"

#include "../peers/ftp_Proxy.h"
#include "../peers/ftp_Pyftpdlib.h"
#include "../peers/ftp_Scripted.h"
#include "ListText.h"
#include "files.h"

#include <QTimer>

#include <filesystem>
#include <fstream>

namespace {

class ScoreExchange : public UploadTest {
protected:
    void SetUp() override {
        if (!server.Start())
            FAIL() << server.Error();
        PointAt(server.Port());
        Result->FTP->StallTimeOut = 5000;
        Main->Show();
        EndRoundWithScore(0);
    }

    void PointAt(std::uint16_t port) { UseServer(port, server.User(), server.Password()); }

    std::string LocalFile(const std::string& name) const {
        return platform::ReadFileBytes("c:\\" + name);
    }

    bool LocalFileExists(const std::string& name) const {
        return std::filesystem::exists(platform::MapFileName("c:\\" + name));
    }

    std::string ServerList() const { return server.ReadServedFile("zimbril.tmp").value_or(""); }

    // Runs `action` on the GUI thread once the scripted server has received a command that
    // begins with `command`.
    void WhenServerSaw(const ftppeer::Commands& commands, std::string command,
                       std::function<void()> action) {
        watch_ = std::make_unique<QTimer>();
        watch_->setInterval(2);
        QObject::connect(watch_.get(), &QTimer::timeout,
                         [this, &commands, command, action = std::move(action)] {
                             for (const std::string& seen : commands.Seen()) {
                                 if (seen.rfind(command, 0) == 0) {
                                     watch_->stop();
                                     action();
                                     return;
                                 }
                             }
                         });
        watch_->start();
    }

    ftppeer::PyftpdlibServer server;
    std::unique_ptr<QTimer> watch_;
};

} // namespace

TEST_F(ScoreExchange, CancelOrAnEmptyNameChangesNothing) {
    PlayerName = "Ann";
    auto cancelled = Upload("Bob", "Abbrechen");
    EXPECT_EQ(cancelled.caption, "Zimbril");
    EXPECT_EQ(PlayerName, "Ann"); // a cancel keeps the name from before
    auto empty = Upload("");
    EXPECT_EQ(empty.prefilled, "Ann");
    EXPECT_EQ(PlayerName, ""); // an empty confirmation opens empty next time
    EXPECT_TRUE(Result->CmdWorldWide->isEnabled());
    EXPECT_FALSE(LocalFileExists("zimbril.add"));
    EXPECT_EQ(ServerList(), "");
    EXPECT_TRUE(reports.empty());
}

TEST_F(ScoreExchange, UploadAppendsTheScoreLineAndShowsTheList) {
    PlayerName = "";
    Upload("x");
    EXPECT_EQ(LocalFile("zimbril.add"), "0 x\r\n"); // exactly five bytes
    EXPECT_EQ(ServerList(), "0 x\n");               // the server keeps text with its own line ends
    EXPECT_EQ(LocalFile("zimbril.tmp"), "0 x\r\n");
    EXPECT_EQ(ListShown(), QStringList{"0 x"});
    EXPECT_TRUE(Result->WorldList->isVisible());
    EXPECT_EQ(Result->StatusBar->PanelText(), "OK");
    EXPECT_FALSE(Result->CmdWorldWide->isEnabled());
    EXPECT_FALSE(Result->FTP->Connected);
    EXPECT_TRUE(reports.empty()) << reports.front();
}

TEST_F(ScoreExchange, TwoUploadsInOneRunAppendTwoLines) {
    PlayerName = "";
    Upload(QString::fromUtf8("Jürgen"));
    Result->CmdPlay->click();
    EXPECT_TRUE(Result->CmdWorldWide->isEnabled());
    EndRoundWithScore(12);
    auto second = Upload(std::nullopt); // the name as it stands
    EXPECT_EQ(second.prefilled, QString::fromUtf8("Jürgen"));
    EXPECT_EQ(second.selected, QString::fromUtf8("Jürgen"));
    EXPECT_EQ(ServerList(), "0 J\xC3\xBCrgen\n12 J\xC3\xBCrgen\n");
    EXPECT_EQ(ListShown(),
              (QStringList{QString::fromUtf8("0 Jürgen"), QString::fromUtf8("12 Jürgen")}));
}

TEST_F(ScoreExchange, ListStandsInScoreOrderWithTheEndInView) {
    ASSERT_TRUE(server.WriteServedFile(
        "zimbril.tmp", "9 Ann\r\n100 Bob\r\nzz\r\n20 Cleo\r\n\r\n7 eve\r\n  999 Spacey\r\n"
                       "7 EVE\r\n3 J\xFCrgen\r\n"));
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(server.WriteServedFile("zimbril.tmp", ServerList() + "5 filler\r\n"));
    PlayerName = "";
    Upload("Eve");
    const QStringList shown = ListShown();
    ASSERT_EQ(shown.size(), 50);
    // Lines without a score first, then scores by value (blanks before one change nothing):
    // the best stand at the end.
    EXPECT_EQ(shown.mid(0, 3), (QStringList{"", "zz", "0 Eve"}));
    EXPECT_EQ(shown[3], QString::fromUtf8("3 Jürgen")); // a line written as Windows-1252
    EXPECT_EQ(shown.mid(44),
              (QStringList{"7 eve", "7 EVE", "9 Ann", "20 Cleo", "100 Bob", "  999 Spacey"}));
    const int visibleRows = Result->WorldList->viewport()->height() / 13;
    EXPECT_EQ(Result->WorldList->TopIndex(), shown.size() - visibleRows);
}

// Lines other clients may have written: a NUL, a lone CR, a line of two megabytes.
TEST_F(ScoreExchange, OddLinesAreShownSanely) {
    const std::string longLine = "3 " + std::string(2'000'000, 'z');
    ASSERT_TRUE(server.WriteServedFile("zimbril.tmp", std::string("1 a\0b\r\n2 c\rd\r\n", 14) +
                                                          longLine + "\r\n"));
    PlayerName = "";
    Upload("x");
    const QStringList shown = ListShown();
    ASSERT_EQ(shown.size(), 4) << shown.join("|").left(300).toStdString();
    EXPECT_EQ(shown[0], "0 x");
    EXPECT_EQ(shown[1], QString::fromUtf8("1 a\uFFFDb"));
    EXPECT_EQ(shown[2], QString::fromUtf8("2 c\uFFFDd"));
    EXPECT_EQ(shown[3].size(), MaxListEntryLength + 1);
    EXPECT_TRUE(shown[3].startsWith("3 zzz"));
    EXPECT_EQ(Result->StatusBar->PanelText(), "OK");
}

// A pasted line end (or any other control character) in the name puts no second line on the
// server's list.
TEST_F(ScoreExchange, NameWithControlCharactersIsOneLine) {
    PlayerName = "";
    Upload(QString::fromUtf8("Bob\r\n999 Cheater\t\x01!"));
    EXPECT_EQ(LocalFile("zimbril.add"), "0 Bob  999 Cheater  !\r\n");
    EXPECT_EQ(ServerList(), "0 Bob  999 Cheater  !\n");
    EXPECT_EQ(ListShown(), QStringList{"0 Bob  999 Cheater  !"});
}

// The status of one round's exchange does not stand at the next round's end.
TEST_F(ScoreExchange, EachShowingStartsWithAnEmptyStatus) {
    PlayerName = "";
    Upload("x");
    EXPECT_EQ(Result->StatusBar->PanelText(), "OK");
    Result->CmdPlay->click();
    EndRoundWithScore(2);
    EXPECT_EQ(Result->StatusBar->PanelText(), "");
}

// ---- Failures (the fault table has the rest) ----

// A server that refuses the download: the upload has happened, the list is not shown.
TEST_F(ScoreExchange, RefusedDownloadLeavesTheUploadAndShowsTheRefusal) {
    ftppeer::Commands commands;
    std::string appended = "nothing";
    psockpeer::Server scripted([&](ftppeer::Connection& connection) {
        ftppeer::LogIn(connection, commands);
        std::string port = ftppeer::AwaitTransfer(connection, commands, "150 Ok\r\n");
        {
            ftppeer::Connection data(ftppeer::OpenData(port));
            appended = data.ReceiveAll();
        }
        connection.SendAll("226 Stored\r\n");
        port =
            ftppeer::AwaitTransfer(connection, commands, "550 zimbril.tmp: Permission denied\r\n");
        ftppeer::AnswerQuit(connection, commands);
    });
    PointAt(scripted.Port());
    PlayerName = "";
    Upload("x");
    scripted.Join();
    EXPECT_EQ(appended, "0 x\r\n");
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"550 zimbril.tmp: Permission denied\r\n"});
    EXPECT_EQ(Result->StatusBar->PanelText(), "550 zimbril.tmp: Permission denied");
    EXPECT_FALSE(Result->WorldList->isVisible());
    EXPECT_EQ(commands.Seen().back(), "QUIT");
}

// "Play again" while the exchange waits: no error box, nothing shown later, the connection
// closed, and the next upload starts afresh.
TEST_F(ScoreExchange, PlayAgainInTheMiddleEndsTheExchangeQuietly) {
    ftppeer::Commands commands;
    psockpeer::Server scripted([&](ftppeer::Connection& connection) {
        ftppeer::LogIn(connection, commands);
        commands.Next(connection); // PORT, never answered
        ftppeer::AnswerQuit(connection, commands);
    });
    PointAt(scripted.Port());
    WhenServerSaw(commands, "PORT", [] { Result->CmdPlay->click(); });
    PlayerName = "";
    Upload("x");
    scripted.Join();
    EXPECT_TRUE(reports.empty()) << reports.front();
    EXPECT_FALSE(Result->isVisible());
    EXPECT_FALSE(Result->WorldList->isVisible());
    EXPECT_EQ(Result->WorldList->Count(), 0);
    EXPECT_TRUE(Result->CmdWorldWide->isEnabled());
    EXPECT_FALSE(Result->FTP->Connected);
    EXPECT_EQ(commands.Seen().back(), "QUIT");

    // The next round's upload goes to the real server and shows one line, not two.
    PointAt(server.Port());
    EndRoundWithScore(3);
    EXPECT_EQ(Result->StatusBar->PanelText(), ""); // each showing starts afresh
    EXPECT_TRUE(Result->CmdWorldWide->isEnabled());
    Upload("y");
    EXPECT_EQ(ListShown(), QStringList{"3 y"});
}

// A server that greets, takes USER and then says nothing more, not even to QUIT.
void SilentAfterUser(ftppeer::Connection& connection, ftppeer::Commands& commands) {
    connection.SendAll("220 Hi\r\n");
    commands.Next(connection);
    commands.Next(connection); // QUIT, if it comes
    connection.WaitForClose();
}

// Closing the results window by its frame in the middle of an exchange leaves as "Give up"
// does: no box after the player asked to go, and the program ends at once.
TEST_F(ScoreExchange, ClosingTheWindowMidExchangeEndsTheProgram) {
    ftppeer::Commands commands;
    psockpeer::Server scripted([&](ftppeer::Connection& c) { SilentAfterUser(c, commands); });
    PointAt(scripted.Port());
    WhenServerSaw(commands, "USER", [] { Result->close(); });
    PlayerName = "";
    EXPECT_TRUE(EndsTheProgram([this] { Upload("x"); }));
    EXPECT_TRUE(reports.empty()) << reports.front();
    EXPECT_FALSE(Result->FTP->Connected);
}

// OK on the about screen ends the program while the cancelled exchange still waits for the
// server's goodbye.
TEST_F(ScoreExchange, AboutOkWhileTheCancelledExchangeSaysGoodbyeEndsTheProgram) {
    ftppeer::Commands commands;
    psockpeer::Server scripted([&](ftppeer::Connection& c) { SilentAfterUser(c, commands); });
    PointAt(scripted.Port());
    WhenServerSaw(commands, "USER", [this, &commands] {
        Result->CmdOK->click(); // "Give up": the exchange is cancelled and says QUIT
        WhenServerSaw(commands, "QUIT", [] { About->CmdOK->click(); });
    });
    PlayerName = "";
    EXPECT_TRUE(EndsTheProgram([this] { Upload("x"); }));
    EXPECT_TRUE(reports.empty()) << reports.front();
    EXPECT_FALSE(Result->FTP->Connected);
}

// ---- The proxy of the player's settings ----

namespace {

void WriteSettings(const std::string& configHome, const std::string& proxyValue) {
    std::filesystem::create_directories(configHome + "/zimbril-knocking");
    std::ofstream(configHome + "/zimbril-knocking/user.reg")
        << "REGEDIT4\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
           "Settings]\r\n"
        << proxyValue << "\r\n";
}

} // namespace

// The setting is followed as written, port included; one that names no proxy brings the
// build's back (no proxy in this build).
TEST_F(ScoreExchange, ProxyComesFromTheSettingsAtEveryRoundsEnd) {
    const struct {
        const char* value;
        const char* proxy; // what Proxy holds afterwards, starting from "stored" on port 99
        std::int32_t port; // 0: the build's
    } cases[] = {
        {"", "", 0},
        {"\"ProxyServer\"=\"\"", "", 0},
        {"\"ProxyServer\"=\"gate1:8080\"", "gate1", 8080},
        {"\"ProxyServer\"=\"ftp=gate2:2121;http=gate1:8080\"", "gate2", 2121},
        {"\"ProxyServer\"=\"http=gate1:8080;ftp=gate2:21\"", "gate2", 21},
        {"\"ProxyServer\"=\"http=gate1:8080\"", "", 0},
        {"\"ProxyServer\"=\"gate1\"", "gate1", 0},
        {"\"ProxyServer\"=\":8080\"", "", 8080},
    };
    const std::int32_t buildPort = Result->FTP->ProxyPort; // the round's end in SetUp set it
    for (const auto& c : cases) {
        WriteSettings(getenv("XDG_CONFIG_HOME"), c.value);
        Result->FTP->Proxy = "stored";
        Result->FTP->ProxyPort = 99;
        Result->Hide();
        EndRoundWithScore(1);
        EXPECT_EQ(Result->FTP->Proxy, c.proxy) << c.value;
        EXPECT_EQ(Result->FTP->ProxyPort, c.port ? c.port : buildPort) << c.value;
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(ScoreExchange, ProxySettingOfTheWrongTypeIsReportedAndTheRoundEndGoesOn) {
    WriteSettings(getenv("XDG_CONFIG_HOME"), "\"ProxyServer\"=dword:00000001");
    Result->FTP->Proxy = "stored";
    Result->Hide();
    EndRoundWithScore(4);
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"Ungültiger Datentyp für 'ProxyServer'"});
    EXPECT_EQ(Result->FTP->Proxy, "stored");
    EXPECT_EQ(Result->LabelScore->text(), "4");
}

TEST_F(ScoreExchange, UploadGoesThroughTheProxyOfTheSettings) {
    ftppeer::FtpProxy proxy;
    if (!proxy.Start())
        FAIL() << proxy.Error();
    WriteSettings(getenv("XDG_CONFIG_HOME"), "\"ProxyServer\"=\"127.0.0.1:8080\"");
    Result->Hide();
    EndRoundWithScore(9);
    ASSERT_EQ(Result->FTP->Proxy, "127.0.0.1");
    Result->FTP->ProxyPort = proxy.Port(); // the build's proxy port, here the test proxy's
    PlayerName = "";
    Upload("via proxy");
    EXPECT_TRUE(reports.empty()) << reports.front() << proxy.ProxyLog();
    EXPECT_EQ(ServerList(), "9 via proxy\n");
    EXPECT_EQ(ListShown(), QStringList{"9 via proxy"});
    // The proxy took the server from the user name.
    const std::string relayed =
        "'USER " + server.User() + "' dest 127.0.0.1:" + std::to_string(server.Port());
    EXPECT_NE(proxy.ProxyLog().find(relayed), std::string::npos) << proxy.ProxyLog();
}
