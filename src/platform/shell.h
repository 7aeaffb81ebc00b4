#pragma once
// The desktop shell: opens a web or mail address in the user's default program.

#include <functional>
#include <string>

namespace platform {

// Starts the desktop's opener with the address as its one argument (an argument vector, never
// a shell command line). Returns a value above 32 when the opener could be started, as the
// shell does, and 2 (not found) when it could not.
int ShellOpen(const std::string& target);

// Tests replace the opener to see what would be opened; returns the previous one.
using ShellOpener = std::function<int(const std::string& target)>;
ShellOpener SetShellOpener(ShellOpener opener);

} // namespace platform
