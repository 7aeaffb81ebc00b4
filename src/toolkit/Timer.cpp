/*
 * A precise QTimer's timeout calls Tick, which hands OnTimer and this timer to CallHandler.
 */
#include "Timer.h"

TTimer::TTimer(QObject* owner, int interval, bool enabled) : QObject(owner), interval_(interval) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &TTimer::Tick);
    SetEnabled(enabled);
}

void TTimer::SetEnabled(bool enabled) {
    // The timer is started only when inactive, so a running period is not restarted.
    if (enabled && !timer_.isActive())
        timer_.start();
    else if (!enabled)
        timer_.stop();
}

void TTimer::Tick() {
    CallHandler(OnTimer, this);
}
