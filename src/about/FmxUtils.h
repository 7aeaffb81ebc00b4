#pragma once
// Opening documents and addresses through the desktop shell.

#include <string>

constexpr int SW_SHOWDEFAULT = 10;

// Opens the target (a web or "mailto:" address) with the shell's default action. Each text is
// cut to 79 characters. Returns what the shell returned.
int LaunchFile(const std::string& target, const std::string& parameters,
               const std::string& directory, int showCommand);
