#include "FmxUtils.h"

#include "shell.h"

namespace {
constexpr std::size_t BufferChars = 80; // terminator included
}

// The desktop's opener takes only the address; parameters, working directory and show
// command have nothing to tell it.
int LaunchFile(const std::string& target, const std::string& /*parameters*/,
               const std::string& /*directory*/, int /*showCommand*/) {
    return platform::ShellOpen(target.substr(0, BufferChars - 1));
}
