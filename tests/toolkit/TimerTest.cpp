/*
 * Times TTimer's first OnTimer tick against a clock started before the timer, to check how
 * SetEnabled treats a running period; ticks arrive only while FirstTickAfter spins the event loop.
 */
#include "Timer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <thread>

namespace {

// Runs the event loop until the timer has ticked or the limit has passed; returns the time of
// the first tick in ms, or -1.
qint64 FirstTickAfter(TTimer& timer, QElapsedTimer& clock, int limitMs) {
    qint64 at = -1;
    timer.OnTimer = [&](QObject*) {
        if (at < 0)
            at = clock.elapsed();
    };
    while (at < 0 && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return at;
}

} // namespace

TEST(Timer, EnablingAnEnabledTimerKeepsItsRunningPeriod) {
    QElapsedTimer clock;
    clock.start();
    TTimer timer(nullptr, 300, true);
    // Blocks for 200 ms, leaving the 300 ms period part way through; kept running, it ticks near
    // 300 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    timer.SetEnabled(true);
    const qint64 tick = FirstTickAfter(timer, clock, 1000);
    ASSERT_GE(tick, 0);
    EXPECT_LT(tick, 450) << "a restart would have ticked at about 500 ms";
}

TEST(Timer, EnablingADisabledTimerStartsAFullPeriod) {
    QElapsedTimer clock;
    clock.start();
    TTimer timer(nullptr, 300, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    timer.SetEnabled(false);
    // Disabling and then enabling again at about 200 ms starts a new period, so the tick comes
    // near 500 ms.
    timer.SetEnabled(true);
    const qint64 tick = FirstTickAfter(timer, clock, 1500);
    ASSERT_GE(tick, 0);
    EXPECT_GE(tick, 480);
}

TEST(Timer, DisabledTimerDoesNotTick) {
    QElapsedTimer clock;
    clock.start();
    TTimer timer(nullptr, 20, false);
    EXPECT_EQ(FirstTickAfter(timer, clock, 120), -1);
}
