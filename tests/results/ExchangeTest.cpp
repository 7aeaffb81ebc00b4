// "Upload Result" against a real FTP server (pyftpdlib on loopback): the name dialog, the
// score file, the list on the server and on the screen, the failures a player sees, leaving
// the screen in the middle of an exchange, and the proxy found in the player's settings.

#include "ScoreExchange.h"

#include "../peers/ftp_Proxy.h"
#include "../peers/ftp_Pyftpdlib.h"
#include "../peers/ftp_Scripted.h"
#include "ListText.h"

#include <filesystem>
#include <fstream>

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
// server's list, and nothing in it turns round or hides what others see of the list: DEL, the
// C1 controls, the line and paragraph separators and the bidirectional overrides and isolates
// become blanks too. Other letters stay as they are.
TEST_F(ScoreExchange, NameWithControlCharactersIsOneLine) {
    QString name = QString::fromUtf8("Bob\r\n999 Cheater\t\x01!");
    for (const char16_t c :
         {0x7F, 0x80, 0x85, 0x9B, 0x9F, 0x2028, 0x2029, 0x202A, 0x202E, 0x2066, 0x2069})
        name += QChar(c);
    name += QString::fromUtf8("end \u00F6\u202F\u2067"); // a narrow blank stays, an isolate goes
    PlayerName = "";
    Upload(name);
    const std::string line =
        "0 Bob  999 Cheater  !" + std::string(11, ' ') + "end \xC3\xB6\xE2\x80\xAF ";
    EXPECT_EQ(LocalFile("zimbril.add"), line + "\r\n");
    EXPECT_EQ(ServerList(), line + "\n");
    EXPECT_EQ(ListShown(), QStringList{QString::fromStdString(line)});
}

// A name of blanks only names no one: nothing is written or sent, as for an empty name; also
// when its blanks are characters that would become blanks in the line.
TEST_F(ScoreExchange, NameOfBlanksOnlyIsNoName) {
    for (const QString& blanks : {QString("   "), QString::fromUtf8(" \u00A0\u3000") + QChar(0x85),
                                  QString("\t") + QChar(0x2028) + QChar(0x202E)}) {
        Upload(blanks);
        EXPECT_TRUE(Result->CmdWorldWide->isEnabled());
        EXPECT_FALSE(LocalFileExists("zimbril.add"));
        EXPECT_EQ(ServerList(), "");
        EXPECT_EQ(Result->StatusBar->PanelText(), "");
    }
    EXPECT_TRUE(reports.empty());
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

// A server that refuses the download: the upload has happened, the list is not shown, and the
// list copy of an earlier download is gone (it must never pass for this one's), and the line
// being on the list, "Upload Result" stays off.
TEST_F(ScoreExchange, RefusedDownloadLeavesTheUploadAndShowsTheRefusal) {
    platform::WriteFileBytes("c:\\zimbril.tmp", "7 an earlier list\r\n");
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
    EXPECT_FALSE(LocalFileExists("zimbril.tmp"));
    EXPECT_FALSE(Result->CmdWorldWide->isEnabled());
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

// The setting is followed as written, port included; one that names no proxy host brings the
// build's back. The build's proxy here is one of the test's own, so that "back" is seen.
TEST_F(ScoreExchange, ProxyComesFromTheSettingsAtEveryRoundsEnd) {
    Result->DefaultProxy = "192.0.2.21";
    Result->DefaultProxyPort = 2121;
    const struct {
        const char* value;
        const char* proxy; // what Proxy holds afterwards; null: the build's
        std::int32_t port; // 0: the build's
    } cases[] = {
        {"", nullptr, 0},
        {"\"ProxyServer\"=\"\"", nullptr, 0},
        {"\"ProxyServer\"=\"gate1:8080\"", "gate1", 8080},
        {"\"ProxyServer\"=\"ftp=gate2:2121;http=gate1:8080\"", "gate2", 2121},
        {"\"ProxyServer\"=\"http=gate1:8080;ftp=gate2:21\"", "gate2", 21},
        {"\"ProxyServer\"=\"http=gate1:8080\"", nullptr, 0},
        {"\"ProxyServer\"=\"gate1\"", "gate1", 0},
        {"\"ProxyServer\"=\":8080\"", nullptr, 0},
        {"\"ProxyServer\"=\"ftp=;http=gate1:80\"", nullptr, 0},
        {"\"ProxyServer\"=\"ftp=:2121\"", nullptr, 0},
        {"\"ProxyServer\"=\" gate3 :3128\"", "gate3", 3128},
    };
    for (const auto& c : cases) {
        WriteSettings(getenv("XDG_CONFIG_HOME"), c.value);
        Result->FTP->Proxy = "stored";
        Result->FTP->ProxyPort = 99;
        Result->Hide();
        EndRoundWithScore(1);
        EXPECT_EQ(Result->FTP->Proxy, c.proxy ? c.proxy : "192.0.2.21") << c.value;
        EXPECT_EQ(Result->FTP->ProxyPort, c.port ? c.port : 2121) << c.value;
    }
    EXPECT_TRUE(reports.empty());
}

// A host longer than the component looks up would be cut to another host's name: the player
// is told which setting is wrong, and the proxy stays as it was.
TEST_F(ScoreExchange, ProxyHostLongerThanTheComponentTakesIsReported) {
    const std::string host(TPowersock::MaxHostNameLength + 1, 'g');
    WriteSettings(getenv("XDG_CONFIG_HOME"), "\"ProxyServer\"=\"" + host + ":8080\"");
    Result->FTP->Proxy = "stored";
    Result->FTP->ProxyPort = 99;
    Result->Hide();
    EndRoundWithScore(4);
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"The proxy host in 'ProxyServer' is longer "
                                                      "than 127 characters"});
    EXPECT_EQ(Result->FTP->Proxy, "stored");
    EXPECT_EQ(Result->FTP->ProxyPort, 99);
    EXPECT_EQ(Result->LabelScore->text(), "4");

    // The longest host the component takes is taken whole.
    WriteSettings(getenv("XDG_CONFIG_HOME"), "\"ProxyServer\"=\"" + host.substr(1) + ":8080\"");
    Result->Hide();
    EndRoundWithScore(4);
    EXPECT_EQ(Result->FTP->Proxy, host.substr(1));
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
