#pragma once
// Hidden windows, posted messages and window-system timers over Qt's event loop.
// The network client's components talk to themselves through these, as they would
// through the window system's message queue.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using HWND = std::uintptr_t; // 0 is "no window"; handles are never reused

constexpr UINT WM_TIMER = 275;
constexpr UINT WM_USER = 1024;

// The window procedure: called on the GUI thread for every message and timer tick.
// An exception that escapes it goes to the application's error report.
using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

HWND CreateHiddenWindow(WindowProc proc);
// Destroying a window drops its timers and every message still posted to it. A window may
// destroy itself from inside its own procedure.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
std::size_t HiddenWindowCount();

// Queues a message; false when the window does not exist. Safe from any thread.
bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Starts or restarts timer `id` of the window; it posts WM_TIMER with wParam = id every
// `milliseconds`. Returns id, or 0 when the window does not exist.
std::uintptr_t SetTimer(HWND window, std::uintptr_t id, UINT milliseconds);
bool KillTimer(HWND window, std::uintptr_t id);

void Sleep(UINT milliseconds);

// One pass of a wait of the network client: sleeps until a posted message, a timer tick, a
// socket notification or input is ready, for at most `milliseconds`, then runs what is pending
// as ProcessMessages does. A message already posted is run without sleeping; a sleep that ran
// out with nothing come leaves nothing to run. So a reply that has come is handled at once,
// while a wait for a silent peer still sleeps. True when anything came or ran.
bool WaitAndProcessMessages(UINT milliseconds);

// The passes of one wait: each sleeps at most `shortest` ms while things come, and the bound
// doubles up to `longest` ms while nothing does. Anything that comes still ends a sleep at
// once, so a silent peer costs a few wake-ups a second instead of hundreds, and only the
// checks of time (time-outs, the stall time) may run up to `longest` ms late.
class WaitPace {
public:
    WaitPace(UINT shortest, UINT longest)
        : bound_(shortest), shortest_(shortest), longest_(longest) {}
    void Pass() {
        bound_ = WaitAndProcessMessages(bound_) ? shortest_ : std::min(longest_, bound_ * 2);
    }

private:
    UINT bound_;
    UINT shortest_;
    UINT longest_;
};

// Runs every pending message, timer, input event and repaint once, and also the messages
// posted while it runs (a chain of "do more" messages drains in one call). Bounded in time,
// so it always returns. May be called from inside a handler.
void ProcessMessages();

// Posted messages not yet delivered or dropped (for tests and for the drain rule).
std::size_t PendingMessageCount();

} // namespace platform
