// What the player meant stands: no stray key ends an upload, every window's frame leaves at
// once, a second copy of the game swaps no lines with this one, and an upload that failed
// before its line could be stored can be tried again.

#include "ScoreExchange.h"

#include "Exception.h"
#include "ScoreFileLock.h"

#include <QTest>

#include <functional>
#include <optional>
#include <string>

namespace {

using ftppeer::Connection;

// A whole exchange (the store, then a list of what was stored) that stops after the upload's
// PORT until `go` is set, so that the test can act while the exchange runs.
void ExchangeHeldAtPort(Connection& c, ftppeer::Commands& commands, ftppeer::Signal& go,
                        std::string& appended) {
    ftppeer::LogIn(c, commands);
    const std::string port = commands.Next(c);
    if (!go.Wait())
        return;
    c.SendAll("200 PORT ok\r\n");
    commands.Next(c);
    c.SendAll("150 Ok\r\n");
    {
        Connection data(ftppeer::OpenData(port));
        appended = data.ReceiveAll();
    }
    c.SendAll("226 Stored\r\n");
    const std::string listPort = ftppeer::AwaitTransfer(c, commands, "150 Here\r\n");
    {
        Connection data(ftppeer::OpenData(listPort));
        data.SendAll(appended);
    }
    c.SendAll("226 Sent\r\n");
    ftppeer::AnswerQuit(c, commands);
}

class PlayerIntent : public ScoreExchange {
protected:
    // Uploads "x" through a server that holds the exchange after the upload's PORT and runs
    // `whileHeld` then; what the server's store received.
    std::string UploadHeldAtPort(const std::function<void()>& whileHeld) {
        ftppeer::Commands commands;
        ftppeer::Signal go;
        std::string appended;
        psockpeer::Server scripted(
            [&](Connection& c) { ExchangeHeldAtPort(c, commands, go, appended); });
        PointAt(scripted.Port());
        WhenServerSaw(commands, "PORT", [&] {
            whileHeld();
            go.Set();
        });
        PlayerName = "";
        Upload("x");
        scripted.Join();
        return appended;
    }
};

} // namespace

// Enter or Space pressed once more after the name dialog, or Esc, while "Upload Result" is off:
// the keys reach no button that ends the exchange, and the score goes up.
TEST_F(PlayerIntent, KeysWhileTheUploadRunsDoNotCancelIt) {
    QWidget* focus = nullptr;
    const std::string appended = UploadHeldAtPort([&] {
        focus = Result->focusWidget();
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape})
            QTest::keyClick(focus ? focus : Result, key);
    });
    EXPECT_NE(focus, Result->CmdPlay);
    EXPECT_NE(focus, Result->CmdOK);
    EXPECT_TRUE(reports.empty()) << reports.front();
    EXPECT_TRUE(Result->isVisible());
    EXPECT_FALSE(About->isVisible());
    EXPECT_EQ(appended, "0 x\r\n");
    EXPECT_EQ(Result->StatusBar->PanelText(), "OK");
    EXPECT_EQ(ListShown(), QStringList{"0 x"});
    // Between exchanges Esc is "Give up" again.
    QTest::keyClick(Result, Qt::Key_Escape);
    EXPECT_TRUE(About->isVisible());
}

// "Play again" or "Give up" cancels the exchange, which then says goodbye to a server that
// never answers; closing the window the player is now on by its frame ends the program within
// a second, as closing the results window does.
TEST_F(PlayerIntent, EveryWindowsFrameEndsTheProgramWhileACancelledExchangeSaysGoodbye) {
    const struct {
        const char* name;
        TButton* leave;
        TForm* window; // shown by `leave`, then closed by its frame
    } cases[] = {
        {"Play again, then the playing field", Result->CmdPlay, Main},
        {"Give up, then the about screen", Result->CmdOK, About},
    };
    for (const auto& c : cases) {
        ftppeer::Commands commands;
        psockpeer::Server scripted([&](Connection& s) { SilentAfterUser(s, commands); });
        PointAt(scripted.Port());
        Result->Show();
        WhenServerSaw(commands, "USER", [this, &commands, &c] {
            c.leave->click();
            WhenServerSaw(commands, "QUIT", [&c] { c.window->close(); });
        });
        PlayerName = "";
        EXPECT_TRUE(EndsTheProgram([this] { Upload("x"); }, 1000)) << c.name;
        EXPECT_TRUE(reports.empty()) << reports.front();
        EXPECT_FALSE(Result->FTP->Connected) << c.name;
        scripted.Stop();
    }
}

// A second copy of the game (or the same home on another machine) shares the score file and
// the list copy. While this copy's exchange runs, the other's is turned away before it writes
// anything; while the other's runs, this one's is.
TEST_F(PlayerIntent, TwoCopiesNeverSwapLines) {
    std::optional<std::string> otherCopyTold;
    const std::string appended = UploadHeldAtPort([&] {
        try {
            const ScoreFileLock otherCopy("c:\\zimbril.add");
        } catch (const Exception& error) {
            otherCopyTold = error.what();
        }
    });
    EXPECT_EQ(otherCopyTold, ExchangeBusyText);
    EXPECT_EQ(appended, "0 x\r\n");
    EXPECT_EQ(ListShown(), QStringList{"0 x"});

    // Now the other copy is in the middle of its exchange: its files stay as it wrote them.
    Result->CmdPlay->click();
    EndRoundWithScore(7);
    PointAt(server.Port());
    platform::WriteFileBytes("c:\\zimbril.add", "5 other\r\n");
    platform::WriteFileBytes("c:\\zimbril.tmp", "5 other\r\n");
    {
        const ScoreFileLock otherCopy("c:\\zimbril.add");
        Upload(std::nullopt);
        EXPECT_EQ(TakeReports(), std::vector<std::string>{ExchangeBusyText});
        EXPECT_EQ(LocalFile("zimbril.add"), "5 other\r\n");
        EXPECT_EQ(LocalFile("zimbril.tmp"), "5 other\r\n");
        EXPECT_EQ(ServerList(), "");
        EXPECT_TRUE(Result->CmdWorldWide->isEnabled()) << "nothing has started";
    }
    // Once the other copy is done, this one's goes.
    Upload(std::nullopt);
    EXPECT_EQ(ServerList(), "7 x\n");
    EXPECT_EQ(ListShown(), QStringList{"7 x"});
}

// A connection that failed stored nothing: "Upload Result" comes back, and the next try with
// the same score and name puts the line on the list once.
TEST_F(PlayerIntent, UploadThatFailedBeforeItsDataCanBeTriedAgain) {
    Result->FTP->Port = psockpeer::ClosedPort();
    PlayerName = "";
    Upload("x");
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"Verbindung fehlgeschlagen"});
    EXPECT_EQ(Result->StatusBar->PanelText(), "Verbindung fehlgeschlagen");
    ASSERT_TRUE(Result->CmdWorldWide->isEnabled());

    PointAt(server.Port());
    const DialogSeen again = Upload(std::nullopt);
    EXPECT_EQ(again.prefilled, "x");
    EXPECT_TRUE(reports.empty()) << reports.front();
    EXPECT_EQ(ServerList(), "0 x\n");
    EXPECT_EQ(ListShown(), QStringList{"0 x"});
    EXPECT_FALSE(Result->CmdWorldWide->isEnabled());
}

// The line went out and the connection broke before the server said whether it stored it: no
// second try, which might put the line on the list twice.
TEST_F(PlayerIntent, UploadThatMayBeStoredIsNotTriedAgain) {
    ftppeer::Commands commands;
    std::string appended;
    psockpeer::Server scripted([&](Connection& c) {
        ftppeer::LogIn(c, commands);
        const std::string port = ftppeer::AwaitTransfer(c, commands, "150 Ok\r\n");
        Connection data(ftppeer::OpenData(port));
        appended = data.ReceiveAll();
        c.Reset();
    });
    PointAt(scripted.Port());
    PlayerName = "";
    Upload("x");
    scripted.Join();
    EXPECT_EQ(appended, "0 x\r\n");
    EXPECT_EQ(TakeReports().size(), 1u);
    EXPECT_FALSE(Result->CmdWorldWide->isEnabled());
}
