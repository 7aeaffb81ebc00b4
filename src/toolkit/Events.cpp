/*
 * Runs an assigned handler inside platform::Guarded; an empty handler makes the call do nothing.
 */
#include "Events.h"

#include "ErrorReport.h"

void CallHandler(const TNotifyEvent& handler, QObject* sender) {
    if (handler)
        platform::Guarded([&] { handler(sender); });
}

void CallHandler(const TMouseEvent& handler, QObject* sender, int x, int y) {
    if (handler)
        platform::Guarded([&] { handler(sender, x, y); });
}
