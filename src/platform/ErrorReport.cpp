#include "ErrorReport.h"

#include <cstdio>
#include <utility>

namespace platform {
namespace {

ErrorReporter& CurrentReporter() {
    // Before the toolkit installs its message box the report goes to stderr.
    static ErrorReporter reporter = [](const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
    };
    return reporter;
}

} // namespace

ErrorReporter SetErrorReporter(ErrorReporter reporter) {
    return std::exchange(CurrentReporter(), std::move(reporter));
}

void ReportException(const std::exception& error) {
    ReportMessage(error.what());
}

void ReportMessage(const std::string& message) {
    // Copy first: a reporter may itself replace the report while it runs.
    ErrorReporter reporter = CurrentReporter();
    if (reporter)
        reporter(message);
}

} // namespace platform
