#pragma once
// The toolkit's timer: enabling an enabled timer changes nothing (its running period goes on);
// enabling a disabled one starts a full period.

#include "Events.h"

#include <QObject>
#include <QTimer>

class TTimer : public QObject {
public:
    explicit TTimer(QObject* owner, int interval = 1000, bool enabled = true);

    bool Enabled() const { return timer_.isActive(); }
    void SetEnabled(bool enabled);
    int Interval() const { return interval_; }

    // Runs the tick handler once, as a tick would (for tests that drive the clock by hand).
    void Tick();

    TNotifyEvent OnTimer;

private:
    QTimer timer_;
    int interval_;
};
