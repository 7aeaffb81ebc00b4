// Moving between the three screens: round end, "Play again", "Give up", "OK", and the keys.

#include "Screens.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>

// Every test here uses the ScreensTest fixture, and EndRound is the one helper this fixture adds.
class ScreenFlow : public ScreensTest {
protected:
    // Ends the round at once by setting the remaining time to zero and firing one timer tick by
    // hand, so the test does not wait on the real clock; afterwards the results screen is expected
    // to be showing.
    void EndRound() {
        TimeLeft = 0;
        Main->TimerTimeTimer(Main->TimerTime);
    }
};

TEST_F(ScreenFlow, StartShowsOnlyThePlayingFieldWithItsTitle) {
    Main->Show();
    EXPECT_TRUE(Main->isVisible());
    EXPECT_FALSE(Result->isVisible());
    EXPECT_FALSE(About->isVisible());
    EXPECT_EQ(Main->windowTitle(), "Zimbril knocking");
    EXPECT_EQ(QApplication::applicationName(), "Zimbril knocking");
    EXPECT_EQ(Main->size(), QSize(650, 179));
    const QPoint screenMiddle = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Allows at most 4 pixels of summed x and y offset from the centre of the primary screen's
    // available area.
    EXPECT_LE((Main->geometry().center() - screenMiddle).manhattanLength(), 4) << "centred";
    EXPECT_TRUE(Main->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(Main->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(Result->windowTitle(), "Results");
    EXPECT_EQ(About->windowTitle(), "About");
}

TEST_F(ScreenFlow, PlayAgainResetsTheRoundAndKeepsTheFieldWhereThePlayerLeftIt) {
    Main->Show();
    // Moved away from the centre before the round, so the later position check proves that Play
    // again leaves the field where it was and does not re-centre it.
    Main->move(40, 30);
    KnockAndRecover();
    EndRound();
    ASSERT_TRUE(Result->isVisible());
    // A tick after the round has ended leaves a stale value in the time label, so the later label
    // check can tell a real reset from a leftover.
    Main->TimerTimeTimer(Main->TimerTime); // the clock goes on: -2
    // The results screen is dirtied here: an entry in the list, the list shown and upload switched
    // off, so that the checks after Play again prove that each of these is reset.
    Result->WorldList->Add("3 someone");
    Result->WorldList->show();
    Result->CmdWorldWide->setEnabled(false);

    Result->CmdPlay->click();
    EXPECT_FALSE(Result->isVisible());
    EXPECT_TRUE(Main->isVisible());
    EXPECT_EQ(Main->pos(), QPoint(40, 30));
    EXPECT_EQ(TimeLeft, 60);
    EXPECT_EQ(Score, 0);
    EXPECT_TRUE(Main->TimerZimbril->Enabled());
    EXPECT_EQ(Main->LabelTime->text(), "60") << "not the -2 the clock reached meanwhile";
    EXPECT_EQ(Main->LabelZimbril->text(), "0");
    EXPECT_EQ(Result->WorldList->Count(), 0);
    EXPECT_FALSE(Result->WorldList->isVisibleTo(Result));
    EXPECT_TRUE(Result->CmdWorldWide->isEnabled());
}

// Inside the program's event loop, where an end of the program would be seen.
TEST_F(ScreenFlow, GiveUpShowsAboutAndOnlyHidesTheResults) {
    Main->Show();
    EndRound();
    // The 300 gives the event loop time to end the program if Give up ended it.
    EXPECT_FALSE(EndsTheProgram([] { Result->CmdOK->click(); }, 300));
    EXPECT_TRUE(About->isVisible());
    EXPECT_FALSE(Result->isVisible());
}

TEST_F(ScreenFlow, KeysOnTheResultsScreen) {
    Main->Show();
    EndRound();
    // Enter presses the focused button, which is "Give up" at the first activation.
    EXPECT_EQ(Result->focusWidget(), Result->CmdOK);
    // The key goes to the focused button itself, so what it presses depends on the focus just
    // checked.
    QTest::keyClick(Result->CmdOK, Qt::Key_Return);
    EXPECT_TRUE(About->isVisible());
    EXPECT_FALSE(Result->isVisible());

    // The results screen comes back with About hidden, so the Esc check starts from the same state
    // as the Enter check.
    About->Hide();
    Result->Show();
    // Esc presses "Give up" whichever button has the focus.
    Result->CmdPlay->setFocus();
    QTest::keyClick(Result->CmdPlay, Qt::Key_Escape);
    EXPECT_TRUE(About->isVisible());
    EXPECT_FALSE(Result->isVisible());
}

TEST_F(ScreenFlow, EscOnTheAboutScreenDoesNothing) {
    About->Show();
    QTest::keyClick(About->CmdOK, Qt::Key_Escape);
    EXPECT_TRUE(About->isVisible());
}

TEST_F(ScreenFlow, OkOnTheAboutScreenEndsTheProgramWithTheFieldHidden) {
    Main->Show();
    EndRound();
    Result->CmdOK->click();
    // If the field were still visible, the check below could not show that OK ends the program
    // with the field hidden.
    ASSERT_FALSE(Main->isVisible());
    EXPECT_TRUE(EndsTheProgram([] { About->CmdOK->click(); }));
}

TEST_F(ScreenFlow, EnterOnTheAboutScreenEndsTheProgram) {
    About->Show();
    EXPECT_TRUE(EndsTheProgram([] { QTest::keyClick(About->CmdOK, Qt::Key_Return); }));
}

TEST_F(ScreenFlow, ClosingAnyScreenByItsFrameEndsTheProgram) {
    TForm* const screens[] = {Main, Result, About};
    for (TForm* screen : screens) {
        screen->Show();
        EXPECT_TRUE(EndsTheProgram([screen] { screen->close(); }))
            << screen->windowTitle().toStdString();
        // Each screen is hidden again, so the next pass starts with only its own screen shown.
        screen->Hide();
    }
}

TEST_F(ScreenFlow, ClosingTheHiddenMainWindowEndsTheProgram) {
    // Main is never shown in this test, so this covers the close of a hidden window.
    EXPECT_TRUE(EndsTheProgram([] { Main->Close(); }));
}

TEST_F(ScreenFlow, ResultsScreenLayout) {
    Main->Show();
    EndRound();
    EXPECT_EQ(Result->size(), QSize(376, 219));
    EXPECT_EQ(Result->CmdPlay->geometry(), QRect(288, 16, 81, 25));
    EXPECT_EQ(Result->CmdWorldWide->geometry(), QRect(288, 48, 81, 25));
    EXPECT_EQ(Result->CmdOK->geometry(), QRect(288, 80, 81, 25));
    EXPECT_EQ(Result->CmdWorldWide->text(), "Upload Result");
    EXPECT_TRUE(Result->CmdWorldWide->isEnabled());
    EXPECT_EQ(Result->LabelScore->font().pixelSize(), 96);
    EXPECT_TRUE(Result->LabelScore->font().bold());
    EXPECT_FALSE(Result->WorldList->isVisibleTo(Result));
    EXPECT_FALSE(Result->Label1->isEnabled());
    // The longest status text fits the one panel, which spans the bar.
    const QString longest = "Downloading the world wide zimbrils!";
    Result->StatusBar->SetPanelText(longest);
    // The bar sits at the bottom: 200 plus its 19 pixels makes the form's 219, and its width is
    // the form's full 376.
    EXPECT_EQ(Result->StatusBar->geometry(), QRect(0, 200, 376, 19));
    // Keeps 8 pixels of slack inside the bar's width.
    EXPECT_LT(Result->fontMetrics().horizontalAdvance(longest), 376 - 8);
}
