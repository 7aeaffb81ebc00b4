#pragma once
// Helpers of the socket component's tests: running the message loop, recording error reports.

#include "ErrorReport.h"
#include "messages.h"

#include <chrono>
#include <string>
#include <vector>

namespace psocktest {

// Runs the message loop for about `milliseconds`.
inline void PumpFor(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        platform::Sleep(1);
        platform::ProcessMessages();
    }
}

// Runs the message loop until `condition` holds; false when it did not within `milliseconds`.
template <typename Condition> bool PumpUntil(Condition condition, int milliseconds = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        platform::Sleep(1);
        platform::ProcessMessages();
    }
    return true;
}

// Replaces the failing error report of the test program while it lives.
class ErrorReportRecorder {
public:
    ErrorReportRecorder()
        : previous(platform::SetErrorReporter(
              [this](const std::string& message) { messages.push_back(message); })) {}
    ~ErrorReportRecorder() { platform::SetErrorReporter(previous); }

    std::vector<std::string> messages;

private:
    platform::ErrorReporter previous;
};

} // namespace psocktest
