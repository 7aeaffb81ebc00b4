// The event timer: a hidden window whose window-system timer 1 fires OnTimer.

#include "Psock.h"

#include "ErrorReport.h"
#include "NMConst.h"

#include <utility>

TThreadTimer::TThreadTimer() {
    FWindowHandle =
        platform::CreateHiddenWindow([this](platform::HWND, platform::UINT Msg, platform::WPARAM,
                                            platform::LPARAM) { return WindowProc(Msg); });
}

TThreadTimer::~TThreadTimer() {
    FEnabled = false; // directly: the setter would skip an unchanged value
    UpdateTimer();
    platform::DestroyWindow(FWindowHandle);
}

void TThreadTimer::SetEnabled(bool Value) {
    if (Value == FEnabled)
        return;
    FEnabled = Value;
    UpdateTimer();
}

void TThreadTimer::SetInterval(std::uint32_t Value) {
    if (Value == FInterval)
        return;
    FInterval = Value;
    UpdateTimer();
}

void TThreadTimer::SetOnTimer(TNotifyEvent Value) {
    FOnTimer = std::move(Value);
    UpdateTimer();
}

void TThreadTimer::Timer() {
    if (TNotifyEvent handler = FOnTimer) // a copy: the handler may replace itself
        handler(*this);
}

void TThreadTimer::UpdateTimer() {
    platform::KillTimer(FWindowHandle, TimerId);
    if (FInterval != 0 && FEnabled && FOnTimer) {
        if (platform::SetTimer(FWindowHandle, TimerId, FInterval) == 0)
            throw Exception(NMConst::sNoTimer);
    }
}

platform::LRESULT TThreadTimer::WindowProc(platform::UINT Msg) {
    if (Msg == platform::WM_TIMER) {
        // The tick's handler must not unwind into the message loop; the timer keeps running.
        try {
            Timer();
        } catch (const std::exception& error) {
            platform::ReportException(error);
        }
    }
    return 0; // WM_ACTIVATEAPP and everything else: nothing to do for a hidden window
}
