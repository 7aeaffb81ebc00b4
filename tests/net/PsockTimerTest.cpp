#include "Psock.h"
#include "PsockTestSupport.h"
#include "RowName.h"

#include <gtest/gtest.h>

using namespace psocktest;

namespace {

// A timer whose ticks are counted; at the end no hidden window may be left over.
class ThreadTimer : public testing::Test {
protected:
    void TearDown() override {
        timer.reset();
        EXPECT_EQ(platform::HiddenWindowCount(), windowsBefore);
    }

    // Assigning OnTimer starts the timer (Enabled and Interval 1000 are the defaults).
    void CountTicks() {
        timer->SetOnTimer([this](Psock::TComponent& Sender) {
            EXPECT_EQ(&Sender, timer.get());
            ++ticks;
        });
    }

    // KillTimer tells whether window-system timer 1 of the timer's window was running.
    bool TimerRuns() {
        const bool running = platform::KillTimer(timer->WindowHandle(), 1);
        if (running) // put it back as it was
            platform::SetTimer(timer->WindowHandle(), 1, timer->Interval());
        return running;
    }

    std::size_t windowsBefore = platform::HiddenWindowCount();
    std::unique_ptr<TThreadTimer> timer = std::make_unique<TThreadTimer>();
    int ticks = 0;
};

} // namespace

TEST_F(ThreadTimer, NewTimerHasItsOwnWindowAndDefaults) {
    EXPECT_EQ(platform::HiddenWindowCount(), windowsBefore + 1);
    EXPECT_TRUE(platform::IsWindow(timer->WindowHandle()));
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 1000u);
}

TEST_F(ThreadTimer, NoTickWithoutOnTimer) {
    timer->SetInterval(5);
    PumpFor(50);
    EXPECT_FALSE(TimerRuns());
}

TEST_F(ThreadTimer, TicksWithOnTimerAssigned) {
    timer->SetInterval(5);
    CountTicks();
    EXPECT_TRUE(TimerRuns());
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; }));
}

// Each row leaves one of the three conditions unmet: the timer must not run.
struct StopCase {
    const char* name;
    bool enabled;
    std::uint32_t interval;
};
using zk_test::PrintTo;

class ThreadTimerStops : public ThreadTimer, public testing::WithParamInterface<StopCase> {};

TEST_P(ThreadTimerStops, RunningTimerStops) {
    timer->SetInterval(5);
    CountTicks();
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 1; }));
    timer->SetEnabled(GetParam().enabled);
    timer->SetInterval(GetParam().interval);
    const int ticksAtStop = ticks;
    PumpFor(40);
    EXPECT_EQ(ticks, ticksAtStop);
    EXPECT_FALSE(TimerRuns());
}

INSTANTIATE_TEST_SUITE_P(Conditions, ThreadTimerStops,
                         testing::Values(StopCase{"Disabled", false, 5},
                                         StopCase{"IntervalZeroWhileEnabled", true, 0},
                                         StopCase{"DisabledAndIntervalZero", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThreadTimer, EnablingAgainRestartsTicking) {
    timer->SetEnabled(false);
    timer->SetInterval(5);
    CountTicks();
    EXPECT_FALSE(TimerRuns());
    timer->SetEnabled(true);
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 2; }));
}

// Restarting a timer more often than its period keeps it from ever ticking; setting the same
// interval must not restart it, assigning OnTimer always does.
TEST_F(ThreadTimer, SameIntervalDoesNotRestartThePeriod) {
    timer->SetInterval(150);
    CountTicks();
    for (int i = 0; i < 120 && ticks < 2; ++i) {
        timer->SetInterval(150);
        PumpFor(5);
    }
    EXPECT_GE(ticks, 2);
}

TEST_F(ThreadTimer, AssigningOnTimerRestartsThePeriod) {
    timer->SetInterval(300);
    for (int i = 0; i < 100; ++i) {
        CountTicks();
        PumpFor(5);
    }
    EXPECT_EQ(ticks, 0);
    EXPECT_TRUE(TimerRuns());
}

TEST_F(ThreadTimer, ExceptionFromOnTimerGoesToTheErrorReportAndTheTimerKeepsRunning) {
    ErrorReportRecorder report;
    timer->SetInterval(5);
    timer->SetOnTimer([&](Psock::TComponent&) {
        ++ticks;
        throw Exception("Zähler kaputt");
    });
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }));
    ASSERT_GE(report.messages.size(), 3u);
    EXPECT_EQ(report.messages.front(), "Zähler kaputt");
    EXPECT_TRUE(TimerRuns());
}

TEST_F(ThreadTimer, DestroyingStopsTheTimerAndItsWindow) {
    timer->SetInterval(5);
    CountTicks();
    const platform::HWND window = timer->WindowHandle();
    timer.reset();
    EXPECT_FALSE(platform::IsWindow(window));
    PumpFor(30); // no tick may reach the destroyed timer
    EXPECT_EQ(ticks, 0);
}
