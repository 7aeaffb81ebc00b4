#include "files.h"

#include "Exception.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace platform {
namespace {

std::filesystem::path DataHome() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return data;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share";
}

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
    if (!file)
        throw EFileError("Datei " + name + ": Schreibfehler");
}

std::string ReadFileBytes(const std::string& name) {
    const std::filesystem::path path = MapFileName(name);
    // Only a file has an end: a device such as /dev/zero in its place would be read for ever.
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored))
        RaiseOpenError(name);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        RaiseOpenError(name);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string ProgramFilePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

} // namespace platform
