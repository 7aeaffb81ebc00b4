/*
 * Tests the about screen with the shell opener replaced by a recorder, so link clicks are
 * collected as strings instead of launched. The fixture installs the recorder on construction and
 * puts the previous opener back on destruction. Tick runs the banner timer's handler by hand, and
 * Shows checks visibility against the ad panel. The tests cover the logo giving way to alternating
 * banners, the timer's setup, the target each link opens, and the OK button's focus and layout.
 */
#include "Screens.h"

#include "shell.h"

#include <QTest>

class AboutScreen : public ScreensTest {
protected:
    AboutScreen() {
        // SetShellOpener hands back the opener it replaces; keeping it lets the destructor restore
        // it, so later tests get the opener they had before.
        previous = platform::SetShellOpener([this](const std::string& target) {
            opened.push_back(target);
            return 42;
        });
    }
    ~AboutScreen() override { platform::SetShellOpener(previous); }

    // Calls the handler directly, so no test waits four real seconds and the timer need not be
    // running.
    void Tick(int times) {
        for (int i = 0; i < times; ++i)
            About->TimerAdTimer(About->TimerAd);
    }
    // Visibility is judged relative to PanelAd, so the check works even in tests that never call
    // Show on the window.
    bool Shows(TImage* image) { return image->isVisibleTo(About->PanelAd); }

    platform::ShellOpener previous;
    std::vector<std::string> opened;
};

TEST_F(AboutScreen, LogoUntilTheFirstTickThenTheBannersTakeTurns) {
    EXPECT_TRUE(Shows(About->ImageLogo));
    EXPECT_FALSE(Shows(About->ImageAd1));
    Tick(1);
    EXPECT_FALSE(Shows(About->ImageLogo));
    EXPECT_TRUE(Shows(About->ImageAd1));
    Tick(1);
    EXPECT_TRUE(Shows(About->ImageAd2));
    EXPECT_FALSE(Shows(About->ImageAd1));
}

// From the first test, odd tick counts leave Ad1 showing and even counts leave Ad2, so 61 ticks
// end on Ad1 and the logo does not come back.
TEST_F(AboutScreen, After61TicksTheGermanBannerAfter62TheEnglishOne) {
    Tick(61);
    EXPECT_TRUE(Shows(About->ImageAd1));
    EXPECT_FALSE(Shows(About->ImageAd2));
    Tick(1);
    EXPECT_TRUE(Shows(About->ImageAd2));
    EXPECT_FALSE(Shows(About->ImageAd1));
    EXPECT_FALSE(Shows(About->ImageLogo));
}

TEST_F(AboutScreen, BannerTimerRunsFromCreationEveryFourSeconds) {
    TAbout fresh;
    EXPECT_TRUE(fresh.TimerAd->Enabled());
    EXPECT_EQ(fresh.TimerAd->Interval(), 4000);
}

// The tick before each banner click makes that banner the visible one; after the ticks the logo is
// hidden, so its click handler is called directly.
TEST_F(AboutScreen, LinksOpenTheirAddressesThroughTheShell) {
    About->Show();
    Tick(1);
    QTest::mouseClick(About->ImageAd1, Qt::LeftButton);
    Tick(1);
    QTest::mouseClick(About->ImageAd2, Qt::LeftButton);
    QTest::mouseClick(About->Label3, Qt::LeftButton);
    QTest::mouseClick(About->Label5, Qt::LeftButton);
    About->ImageLogoClick(About->ImageLogo);
    // The recorder keeps targets in click order: Ad1, Ad2, web label, mail label, logo.
    ASSERT_EQ(opened.size(), 5u);
    EXPECT_EQ(opened[0], Ad1Target);
    EXPECT_EQ(opened[1], Ad2Target);
    EXPECT_EQ(opened[2], HomePage);
    EXPECT_EQ(opened[3], MailTarget);
    EXPECT_EQ(opened[4], opened[2]) << "logo and web address lead to the same page";
    for (const std::string& target : opened)
        EXPECT_LE(target.size(), 79u);
    EXPECT_TRUE(opened[3].starts_with("mailto:"));
    EXPECT_NE(opened[0].find("/go.asp?refid="), std::string::npos);
    EXPECT_NE(opened[1].find("/go.asp?refid="), std::string::npos);
    EXPECT_NE(opened[0], opened[1]);
}

TEST_F(AboutScreen, OkIsTheDefaultButtonAndHasTheFocus) {
    About->Show();
    EXPECT_EQ(About->focusWidget(), About->CmdOK);
    // Pins OK's place, 7 pixels from the right and 9 from the bottom of the 482 by 224 window.
    EXPECT_EQ(About->CmdOK->geometry(), QRect(400, 190, 75, 25));
    EXPECT_EQ(About->size(), QSize(482, 224));
}
