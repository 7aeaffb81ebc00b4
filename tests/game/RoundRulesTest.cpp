/*
 * Tests the round's rules by calling the field's handlers directly and reading the shared round
 * state: Score, TimeLeft, PopStep, BonusCount and RandomState. The fixture's helpers PointAt,
 * Press and KnockAndRecover move the hammer, strike and leave the knocked phase. The tests cover
 * the random draws behind the zimbril's places, how the hammer follows the pointer, the window in
 * which a press knocks, the knocked phase, bonus seconds, the pop-up cycle, the end of a round and
 * what a new show resets.
 */
#include "Screens.h"

#include <QSignalSpy>

TEST(RandomBelow, FirstStatesAndPlacesFollowTheRuntimeSequence) {
    // Starting from state 0, each of the first six draws below 620 must give the listed place and
    // leave the listed state.
    RandomState = 0;
    const std::uint32_t states[] = {0x00000001, 0x08088406, 0xDC6DAC1F,
                                    0x33DC589C, 0x45DE2B0D, 0xABF18B42};
    const std::int32_t places[] = {0, 19, 533, 125, 169, 416};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(RandomBelow(620), places[i]) << "draw " << i;
        EXPECT_EQ(RandomState, states[i]) << "draw " << i;
    }
    // A thousand coin draws must all be 0 or 1.
    for (int i = 0; i < 1000; ++i) {
        const std::int32_t coin = RandomBelow(2);
        ASSERT_TRUE(coin == 0 || coin == 1);
    }
}

using RoundRules = ScreensTest;

TEST_F(RoundRules, HammerFollowsThePointerWithItsGripAndStaysLowFromY80) {
    struct Case {
        // Hammer Left is grid X minus 60; its top is grid Y minus 60 below 80 and 15 from 80 on,
        // with no clamping, so 648,10 gives 588,-50.
        int gridX, gridY, left, top;
    } cases[] = {
        {60, 68, 0, 8},     {60, 69, 0, 9},        {100, 79, 40, 19},   {100, 80, 40, 15},
        {100, 176, 40, 15}, {-30, -50, -90, -110}, {648, 10, 588, -50},
    };
    for (const Case& c : cases) {
        Main->PanelDesktopMouseMove(Main->ImageGrid, c.gridX, c.gridY);
        EXPECT_EQ(Main->ImageHammer->pos(), QPoint(c.left, c.top)) << c.gridX << "," << c.gridY;
    }
}

TEST_F(RoundRules, KnockNeedsHammerStrictlyWithin20AndBelowTop8) {
    struct Case {
        int hammerOffset; // hammer Left minus zimbril Left
        int pointerY;
        bool knocks;
    } cases[] = {
        {0, 100, true},    {19, 100, true}, {-19, 100, true}, {20, 100, false},
        {-20, 100, false}, {0, 68, false},  {0, 69, true},    {0, 80, true},
    };
    for (const Case& c : cases) {
        Main->ImageZimbril->move(300, 72);
        // Turned back on for each case because a knock switches the creature timer off.
        Main->TimerZimbril->SetEnabled(true);
        Score = 0;
        // Hammer Left = grid X - 60 = field x + 8 - 60.
        PointAt(300 + c.hammerOffset + 52, c.pointerY);
        Press();
        EXPECT_EQ(Score, c.knocks ? 1 : 0) << "offset " << c.hammerOffset << " y " << c.pointerY;
        EXPECT_EQ(Main->ImageHammer->Picture(), Main->ImageSource5) << "a press always strikes";
    }
}

TEST_F(RoundRules, HammerAtItsStartingPlaceCannotKnock) {
    // No pointer move comes first, so the press strikes with the hammer where it starts.
    Main->ImageZimbril->move(16, 72); // right under the hammer's starting Left
    Press();
    EXPECT_EQ(Score, 0);
}

TEST_F(RoundRules, KnockShowsKnockedZimbrilAndStartsTheKnockedPhase) {
    Main->ImageZimbril->move(200, 72);
    // A knock sets PopStep back to 0 from any step, here 2.
    PopStep = 2;
    PointAt(252, 100);
    Press();
    EXPECT_EQ(Score, 1);
    EXPECT_EQ(PopStep, 0);
    EXPECT_EQ(Main->ImageZimbril->Picture(), Main->ImageSource0);
    EXPECT_FALSE(Main->TimerZimbril->Enabled());
    EXPECT_TRUE(Main->TimerKilled->Enabled());
    EXPECT_EQ(Main->LabelZimbril->text(), "1");

    // A second press in the knocked phase only strikes.
    Press();
    EXPECT_EQ(Score, 1);

    Main->ImageGridMouseUp(Main->ImageGrid);
    EXPECT_EQ(Main->ImageHammer->Picture(), Main->ImageSource4);
    // The knocked timer's tick ends the phase: the creature timer runs again and the zimbril shows
    // ImageSource1.
    Main->TimerKilledTimer(Main->TimerKilled);
    EXPECT_TRUE(Main->TimerZimbril->Enabled());
    EXPECT_FALSE(Main->TimerKilled->Enabled());
    EXPECT_EQ(Main->ImageZimbril->Picture(), Main->ImageSource1);
}

TEST_F(RoundRules, EveryFifthKnockAddsASecondAndShowsItAtOnce) {
    Main->Show();
    ASSERT_EQ(TimeLeft, 60);
    // The 5th and 10th knocks each add a second, so TimeLeft goes 60 to 61 to 62, and the time
    // label follows at once.
    const int expectedTime[] = {60, 60, 60, 60, 61, 61, 61, 61, 61, 62};
    for (int knock = 1; knock <= 10; ++knock) {
        KnockAndRecover();
        ASSERT_EQ(Score, knock);
        EXPECT_EQ(TimeLeft, expectedTime[knock - 1]) << "knock " << knock;
        EXPECT_EQ(Main->LabelTime->text().toInt(), expectedTime[knock - 1]) << "knock " << knock;
    }
    // The next show starts the bonus count afresh.
    KnockAndRecover();
    Main->Hide();
    Main->Show();
    EXPECT_EQ(BonusCount, 0);
    EXPECT_EQ(Score, 0);
    EXPECT_EQ(Main->LabelZimbril->text(), "0") << "the label shows the new round's score";
}

TEST_F(RoundRules, PopUpCycleRisesSinksAndJumpsEveryFourTicks) {
    // Four ticks show ImageSource2, 3, 2, 1; then PopStep wraps to 0 and the zimbril jumps to Left
    // 0, the first place of the draw test.
    const TPicture* expected[] = {&Main->ImageSource2, &Main->ImageSource3, &Main->ImageSource2,
                                  &Main->ImageSource1};
    for (int tick = 0; tick < 4; ++tick) {
        Main->TimerZimbrilTimer(Main->TimerZimbril);
        EXPECT_EQ(Main->ImageZimbril->Picture(), *expected[tick]) << "tick " << tick;
    }
    EXPECT_EQ(PopStep, 0);
    EXPECT_EQ(Main->ImageZimbril->pos(), QPoint(0, 72));
}

TEST_F(RoundRules, FirstThreePlacesWithoutKnocksAre0And19And533) {
    // Left 168 is where the zimbril stands before its first jump.
    EXPECT_EQ(Main->ImageZimbril->x(), 168);
    // 300 ms: the knocked timer's first tick; 600 and 1200 ms: the creature timer's 4th and 8th.
    Main->TimerZimbrilTimer(Main->TimerZimbril);
    Main->TimerKilledTimer(Main->TimerKilled);
    EXPECT_EQ(Main->ImageZimbril->x(), 0);
    for (int tick = 2; tick <= 4; ++tick)
        Main->TimerZimbrilTimer(Main->TimerZimbril);
    EXPECT_EQ(Main->ImageZimbril->x(), 19);
    for (int tick = 5; tick <= 8; ++tick)
        Main->TimerZimbrilTimer(Main->TimerZimbril);
    EXPECT_EQ(Main->ImageZimbril->x(), 533);
    EXPECT_EQ(Main->ImageZimbril->y(), 72);
}

TEST_F(RoundRules, ClockEndsTheRoundOnceAtMinusOneAndGoesOnTicking) {
    int resultShows = 0;
    Result->OnShow = [&](QObject*) {
        ++resultShows;
        EXPECT_TRUE(Main->isVisible()) << "the field is hidden only after the results are up";
    };
    Main->Show();
    KnockAndRecover();
    KnockAndRecover();
    TimeLeft = 1;
    // From 1 the clock reaches 0, which does not end the round yet.
    Main->TimerTimeTimer(Main->TimerTime);
    EXPECT_EQ(Main->LabelTime->text(), "0");
    EXPECT_EQ(resultShows, 0);
    EXPECT_TRUE(Main->isVisible());

    // Reaching -1 ends the round: results shown with score 2, field hidden, creature timer
    // stopped.
    Main->TimerTimeTimer(Main->TimerTime);
    EXPECT_EQ(resultShows, 1);
    EXPECT_TRUE(Result->isVisible());
    EXPECT_FALSE(Main->isVisible());
    EXPECT_FALSE(Main->TimerZimbril->Enabled());
    EXPECT_EQ(Result->LabelScore->text(), "2");
    EXPECT_EQ(Main->LabelTime->text(), "-1");

    // Further ticks keep counting down on the label but never show the results again.
    Main->TimerTimeTimer(Main->TimerTime);
    Main->TimerTimeTimer(Main->TimerTime);
    EXPECT_EQ(resultShows, 1);
    EXPECT_EQ(Main->LabelTime->text(), "-3");
}

TEST_F(RoundRules, RoundWithoutKnocksHandsOverZeroWhateverTheLabelShows) {
    Main->Show();
    KnockAndRecover();
    Main->Hide();
    // A new show sets Score to 0, so the round ending at once hands over 0.
    Main->Show(); // a new round: Score 0
    TimeLeft = 0;
    Main->TimerTimeTimer(Main->TimerTime);
    EXPECT_EQ(Main->LabelZimbril->text(), "0");
    EXPECT_EQ(Result->LabelScore->text(), "0");
}

// The first frame of a round shows its 60 seconds and no knocks: not the starting "120", not
// the negative number the clock reached behind the results screen, not the last round's score.
TEST_F(RoundRules, ShowResetsTheRoundAndItsLabelsButNotThePopStep) {
    // The first show replaces the "120" the label starts with.
    Main->Show();
    EXPECT_EQ(Main->LabelTime->text(), "60") << "the very first show";
    EXPECT_EQ(Main->LabelZimbril->text(), "0");
    Main->Hide();
    PopStep = 3;
    TimeLeft = -7;
    Score = 4;
    Main->LabelTime->SetCaption("-7");
    Main->LabelZimbril->SetCaption("4");
    // The show resets time, score and both labels and restores the azure field, but keeps PopStep.
    Main->Show();
    EXPECT_EQ(TimeLeft, 60);
    EXPECT_EQ(Score, 0);
    EXPECT_EQ(PopStep, 3);
    EXPECT_EQ(Main->LabelTime->text(), "60");
    EXPECT_EQ(Main->LabelZimbril->text(), "0");
    EXPECT_EQ(Main->Playground->Color(), QColor(0, 128, 255));
}

TEST_F(RoundRules, ZimbrilAtLeft608OrMoreCannotBeReachedByPointerMoves) {
    Main->ImageZimbril->move(608, 72);
    // The highest hammer Left a pointer move reaches is 648 - 60 = 588; 608 - 588 = 20 is not
    // under 20, so no knock, while at 607 the offset is 19 and it knocks.
    for (int gridX = 0; gridX < 649; ++gridX) {
        Main->PanelDesktopMouseMove(Main->ImageGrid, gridX, 100);
        Press();
    }
    EXPECT_EQ(Score, 0);
    Main->ImageZimbril->move(607, 72);
    Main->PanelDesktopMouseMove(Main->ImageGrid, 648, 100);
    Press();
    EXPECT_EQ(Score, 1);
}

// The screen fixture switches the clocks off to drive them by hand; as the program creates the
// field, all three run from the start with their own periods.
TEST(FieldTimers, AllThreeRunFromCreationWithTheirPeriods) {
    PlayerFolders folders;
    // The forms are created as the program creates them, so the timers keep the settings they are
    // created with: 150, 300 and 1000 ms, all enabled.
    TApplication application;
    application.CreateForm(Main);
    application.CreateForm(Result);
    application.CreateForm(About);
    const struct {
        const char* name;
        TTimer* timer;
        int interval;
    } cases[] = {{"TimerZimbril", Main->TimerZimbril, 150},
                 {"TimerKilled", Main->TimerKilled, 300},
                 {"TimerTime", Main->TimerTime, 1000}};
    for (const auto& c : cases) {
        EXPECT_TRUE(c.timer->Enabled()) << c.name;
        EXPECT_EQ(c.timer->Interval(), c.interval) << c.name;
    }
}
