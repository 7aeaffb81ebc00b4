/*
 * Turns the game's file names into paths on this system, and reads and writes whole files under
 * those names. Only a drive-root name is sent to the per-user folder; any other name is used as
 * given. Whole-file reading is built on the piece-by-piece reader. Each failure becomes an
 * EFileError that carries the name as the game gave it, not the mapped path.
 */
#include "files.h"

#include "Exception.h"
#include "FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

namespace platform {
namespace {

std::filesystem::path DataHome() {
    // An empty XDG_DATA_HOME counts as unset; a missing or empty HOME falls back to /tmp.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return data;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share";
}

// Matches "c:\save.dat" or "C:\save.dat", but not "c:\" (no name after it) or "c:\dir\x" (a
// further separator).
bool IsDriveRoot(const std::string& name) {
    return name.size() > 3 && (name[0] == 'c' || name[0] == 'C') && name[1] == ':' &&
           name[2] == '\\' && name.find_first_of("\\/", 3) == std::string::npos;
}

} // namespace

std::filesystem::path MapFileName(const std::string& name) {
    if (!IsDriveRoot(name))
        return name;
    const std::filesystem::path folder = DataHome() / "zimbril-knocking" / "c";
    std::error_code ignored; // a folder that can't be made shows as the file's own error
    std::filesystem::create_directories(folder, ignored);
    // Drops the three-character prefix: "C:\save.dat" becomes the folder's save.dat.
    return folder / name.substr(3);
}

void RaiseCreateError(const std::string& name) {
    throw EFileError("Datei " + name + " kann nicht erstellt werden");
}

void RaiseOpenError(const std::string& name) {
    throw EFileError("Datei " + name + " kann nicht geöffnet werden");
}

void WriteFileBytes(const std::string& name, const std::string& bytes) {
    std::ofstream file(MapFileName(name), std::ios::binary | std::ios::trunc);
    if (!file)
        RaiseCreateError(name);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    file.close();
    // Closing flushes, so a write error that shows only at the flush is caught here too.
    if (!file)
        throw EFileError("Datei " + name + ": Schreibfehler");
}

std::string ReadFileBytes(const std::string& name) {
    std::string bytes;
    // The file is sized first so that the string is reserved once; take never stops the reading.
    ReadFileInPieces(
        name, [&](std::uint64_t size) { bytes.reserve(std::size_t(size)); },
        [&](std::string_view piece) {
            bytes += piece;
            return true;
        });
    return bytes;
}

bool ReadFileInPieces(const std::string& name, const std::function<void(std::uint64_t)>& sized,
                      const std::function<bool(std::string_view)>& take) {
    const std::filesystem::path path = MapFileName(name);
    // Only a file has an end: a device such as /dev/zero in its place would be read for ever.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        RaiseOpenError(name);
    // Closes the descriptor on every way out, the throws below included.
    const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0)
        RaiseOpenError(name);
    sized(std::uint64_t(status.st_size));
    std::vector<char> piece(std::size_t{1} << 20);
    // The loop ends only when read returns 0, so a file that changed size after fstat is still
    // read to its real end.
    for (;;) {
        const ssize_t got = ::read(file.Get(), piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw EFileError("Datei " + name + ": Lesefehler");
        if (got == 0)
            return true;
        if (!take(std::string_view(piece.data(), std::size_t(got))))
            return false;
    }
}

std::string ProgramFilePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // On failure the result is an empty string, not an exception.
    return error ? std::string() : path.string();
}

} // namespace platform
