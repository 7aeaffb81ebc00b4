#pragma once
// The application's default error report: where an exception that escaped a handler ends up.
// The toolkit installs a message box; tests install a recorder.

#include <exception>
#include <functional>
#include <string>

namespace platform {

using ErrorReporter = std::function<void(const std::string& message)>;

// Replaces the report and returns the one it replaced.
ErrorReporter SetErrorReporter(ErrorReporter reporter);

// Reports the exception's message (without the "." rule: the reporter applies its own).
void ReportException(const std::exception& error);
void ReportMessage(const std::string& message);

// Runs a handler; whatever escapes it goes to the report instead of unwinding further.
template <typename Handler> void Guarded(Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& error) {
        ReportException(error);
    } catch (...) {
        ReportMessage("Unknown error");
    }
}

} // namespace platform
