#pragma once
// Files as the game names them. "c:\NAME" (the root of the first drive) is the file NAME in the
// per-user folder $XDG_DATA_HOME/zimbril-knocking/c/ (default ~/.local/share/...), created when
// first needed; any other name is a path of this system.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

std::filesystem::path MapFileName(const std::string& name);

// Whole-file access with the file errors of the program: "Datei %s kann nicht erstellt
// werden" and "Datei %s kann nicht geöffnet werden", %s being the name as the game gives it.
void WriteFileBytes(const std::string& name, const std::string& bytes);
std::string ReadFileBytes(const std::string& name);
// The file's bytes handed to `take` piece by piece, as they are read; `take` returns false to
// stop early. `sized` learns the file's size first. False when `take` stopped the reading.
bool ReadFileInPieces(const std::string& name, const std::function<void(std::uint64_t)>& sized,
                      const std::function<bool(std::string_view)>& take);

[[noreturn]] void RaiseCreateError(const std::string& name);
[[noreturn]] void RaiseOpenError(const std::string& name);

// The full path of the running program file.
std::string ProgramFilePath();

} // namespace platform
