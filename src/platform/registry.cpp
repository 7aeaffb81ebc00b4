#include "registry.h"

#include "files.h"

#include <QString>
#include <QStringDecoder>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Far beyond any settings file; keeps a stray huge file from filling memory.
constexpr std::uintmax_t MaxFileBytes = std::uintmax_t(64) << 20;
// Every section also makes the keys above it, so a path's depth bounds the keys it makes.
constexpr std::size_t MaxKeyDepth = 512;

struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// What the file holds: every key by its folded path below HKEY_CURRENT_USER ("" is the root,
// "software\zimbril" a key), with its values by folded name.
using Values = std::map<std::string, Value>;
using Store = std::map<std::string, Values>;

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string AsciiFolded(std::string_view name) {
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), AsciiLower);
    return folded;
}

// Names compare case-insensitively: Unicode case folding for UTF-8 names, ASCII for the rest
// (bytes that are not UTF-8 must not fold into some other name's replacement characters).
std::string FoldCase(std::string_view name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; }))
        return AsciiFolded(name);
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(QByteArrayView(name.data(), qsizetype(name.size())));
    return decode.hasError() ? AsciiFolded(name) : text.toCaseFolded().toStdString();
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return AsciiFolded(text.substr(0, prefix.size())) == prefix;
}

// The parts of a key path ("Software\Zimbril"), folded; nullopt when a part is empty.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const std::size_t end = path.find('\\');
        if (end == 0 || end == path.size() - 1)
            return std::nullopt;
        parts.push_back(FoldCase(path.substr(0, end)));
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    }
    return parts;
}

std::string Below(const std::string& path, const std::string& part) {
    return path.empty() ? part : path + '\\' + part;
}

// 1 to `maxDigits` hex digits, nothing else.
std::optional<DWORD> ParseHex(std::string_view digits, std::size_t maxDigits) {
    if (digits.empty() || digits.size() > maxDigits ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        return std::nullopt;
    return DWORD(std::stoul(std::string(digits), nullptr, 16));
}

// Reads the REGEDIT4 text into the store, line by line.
class Parser {
public:
    Parser(std::string_view text, std::string fileName)
        : text_(text), fileName_(std::move(fileName)) {}

    Store Parse() {
        if (text_.starts_with("\xEF\xBB\xBF"))
            text_.remove_prefix(3);
        // The header is the first line that is not blank; a file without one fails on line 1.
        std::string_view line;
        bool found = false;
        while (!found && NextLine(line))
            found = !line.empty();
        if (!found)
            lineNumber_ = 1;
        if (line != "REGEDIT4")
            Fail("REGEDIT4 fehlt");
        Values* section = nullptr;
        while (NextLine(line)) {
            if (line.empty() || line.front() == ';')
                continue;
            if (line.front() == '[')
                section = &ReadSection(line);
            else if (line.front() == '"' || line.front() == '@')
                ReadValue(line, section);
            else
                Fail("unbekannte Zeile");
        }
        return std::move(store_);
    }

private:
    // The next line, trimmed, without its line end; false at the end of the text.
    bool NextLine(std::string_view& line) {
        line = {};
        if (position_ >= text_.size())
            return false;
        const std::size_t end = std::min(text_.find('\n', position_), text_.size());
        line = text_.substr(position_, end - position_);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = Trim(line);
        position_ = end + 1;
        ++lineNumber_;
        return true;
    }

    [[noreturn]] void Fail(const std::string& reason) const {
        throw EFileError("Datei " + fileName_ + ": Zeile " + std::to_string(lineNumber_) +
                         " ist fehlerhaft (" + reason + ")");
    }

    Values& ReadSection(std::string_view line) {
        if (!line.ends_with(']'))
            Fail("] fehlt");
        const std::string_view path = line.substr(1, line.size() - 2);
        if (path.starts_with('-'))
            Fail("Löschen von Schlüsseln ist hier nicht vorgesehen");
        const auto parts = SplitKeyPath(path);
        if (!parts)
            Fail("leerer Teil im Schlüssel");
        if (parts->empty() || parts->front() != "hkey_current_user")
            Fail("kein Schlüssel unter HKEY_CURRENT_USER");
        if (parts->size() - 1 > MaxKeyDepth)
            Fail("Schlüssel zu tief");
        std::string key;
        Values* values = &store_[key];
        for (std::size_t i = 1; i < parts->size(); ++i)
            values = &store_[key = Below(key, (*parts)[i])];
        return *values;
    }

    void ReadValue(std::string_view line, Values* section) {
        if (!section)
            Fail("Wert außerhalb eines Schlüssels");
        std::string name;
        if (line.front() == '@')
            line.remove_prefix(1);
        else
            name = ReadQuoted(line);
        line = Trim(line);
        if (!line.starts_with('='))
            Fail("= fehlt");
        (*section)[FoldCase(name)] = ReadData(Trim(line.substr(1)));
    }

    // A quoted text at the start of `rest`, with \\ and \" undone; `rest` moves past it.
    std::string ReadQuoted(std::string_view& rest) {
        std::string text;
        for (std::size_t i = 1;;) {
            const std::size_t special = rest.find_first_of("\\\"", i);
            if (special == std::string_view::npos)
                Fail("Anführungszeichen fehlt");
            text.append(rest.substr(i, special - i));
            if (rest[special] == '"') {
                rest.remove_prefix(special + 1);
                return text;
            }
            if (special + 1 >= rest.size() ||
                (rest[special + 1] != '\\' && rest[special + 1] != '"'))
                Fail("nach \\ darf nur \\ oder \" stehen");
            text.push_back(rest[special + 1]);
            i = special + 2;
        }
    }

    Value ReadData(std::string_view data) {
        if (data.starts_with('"')) {
            const std::string text = ReadQuoted(data);
            if (!Trim(data).empty())
                Fail("Zeichen nach dem Wert");
            Value value{REG_SZ, {text.begin(), text.end()}};
            value.data.push_back(0);
            return value;
        }
        if (StartsWithNoCase(data, "dword:")) {
            const auto number = ParseHex(data.substr(6), 8);
            if (!number)
                Fail("dword braucht 1 bis 8 Hex-Ziffern");
            return Value{
                REG_DWORD,
                {BYTE(*number), BYTE(*number >> 8), BYTE(*number >> 16), BYTE(*number >> 24)}};
        }
        if (StartsWithNoCase(data, "hex:"))
            return {REG_BINARY, ReadHexBytes(data.substr(4))};
        if (StartsWithNoCase(data, "hex(")) {
            const std::size_t close = data.find("):");
            const auto type = close == std::string_view::npos
                                  ? std::nullopt
                                  : ParseHex(data.substr(4, close - 4), 8);
            if (!type)
                Fail("hex(N): braucht eine Typnummer in Hex");
            return {*type, ReadHexBytes(data.substr(close + 2))};
        }
        if (data == "-")
            Fail("Löschen von Werten ist hier nicht vorgesehen");
        Fail("unbekannte Art von Wert");
    }

    // Comma-separated bytes of one or two hex digits; a backslash at the end of a line
    // continues the list on the next line.
    std::vector<BYTE> ReadHexBytes(std::string_view list) {
        std::vector<BYTE> bytes;
        for (;;) {
            const bool continued = list.ends_with('\\');
            if (continued) {
                list = Trim(list.substr(0, list.size() - 1));
                // Without the comma, "0\" and "1" would read as two bytes instead of 01.
                if (!list.empty() && !list.ends_with(','))
                    Fail("Komma vor \\ fehlt");
            }
            while (!list.empty()) {
                const std::size_t comma = list.find(',');
                const auto byte = ParseHex(Trim(list.substr(0, comma)), 2);
                if (!byte)
                    Fail("ungültiges Hex-Byte");
                bytes.push_back(BYTE(*byte));
                list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
            }
            if (!continued)
                return bytes;
            if (!NextLine(list))
                Fail("Fortsetzung fehlt");
        }
    }

    std::string_view text_;
    std::string fileName_;
    std::size_t position_ = 0;
    int lineNumber_ = 0;
    Store store_;
};

// The file's bytes; nullopt when there is no file.
std::optional<std::string> ReadStoreFile(const std::filesystem::path& path) {
    const std::string name = path.string();
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return std::nullopt;
    if (std::filesystem::is_regular_file(status) &&
        std::filesystem::file_size(path, error) > MaxFileBytes && !error)
        throw EFileError("Datei " + name + " ist zu groß");
    return ReadFileBytes(name); // anything but a regular file is an open error
}

// An open key: what the file held when it was opened, and where in it the key is. A key that
// was "created" is a path the store does not hold: no values, no subkeys.
struct OpenKey {
    std::shared_ptr<const Store> store;
    std::string path;
};

std::map<std::uintptr_t, OpenKey>& OpenKeys() {
    static std::map<std::uintptr_t, OpenKey> keys;
    return keys;
}

HKEY AddKey(OpenKey key) {
    static std::uintptr_t next = 16; // below are the predefined keys; never reused
    OpenKeys().emplace(next, std::move(key));
    return HKEY{next++};
}

// HKEY_CURRENT_USER reads the file afresh; an opened key is what it was opened on.
std::optional<OpenKey> Resolve(HKEY key) {
    if (key == HKEY_CURRENT_USER) {
        const std::filesystem::path path = UserRegistryPath();
        const std::optional<std::string> text = ReadStoreFile(path);
        return OpenKey{
            std::make_shared<const Store>(text ? Parser(*text, path.string()).Parse() : Store{}),
            ""};
    }
    const auto found = OpenKeys().find(std::uintptr_t(key));
    return found == OpenKeys().end() ? std::nullopt : std::optional(found->second);
}

// Opens `subKey` below `key` into `result`; `create` opens a missing key as an empty one.
LONG Open(HKEY key, const char* subKey, HKEY* result, bool create, DWORD* disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = HKEY{};
    const auto parts = SplitKeyPath(subKey ? subKey : "");
    if (!parts)
        return ERROR_INVALID_PARAMETER;
    auto open = Resolve(key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    for (const std::string& part : *parts)
        open->path = Below(open->path, part);
    const bool exists = parts->empty() || open->store->contains(open->path);
    if (!exists && !create)
        return ERROR_FILE_NOT_FOUND;
    if (disposition)
        *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = AddKey(std::move(*open));
    return ERROR_SUCCESS;
}

std::filesystem::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir)
        return user->pw_dir;
    return "/";
}

} // namespace

void CheckStoreText(std::string_view text, const std::string& fileName) {
    Parser(text, fileName).Parse();
}

std::filesystem::path UserRegistryPath() {
    // A relative XDG_CONFIG_HOME is to be ignored, like an empty one.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path configHome =
        config && *config == '/' ? std::filesystem::path(config) : HomeFolder() / ".config";
    return configHome / "zimbril-knocking" / "user.reg";
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, HKEY* result, DWORD* disposition) {
    return Open(key, subKey, result, /*create=*/true, disposition);
}

LONG RegOpenKeyExA(HKEY key, const char* subKey, HKEY* result) {
    return Open(key, subKey, result, /*create=*/false, nullptr);
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* type, BYTE* data, DWORD* dataSize) {
    if (data && !dataSize)
        return ERROR_INVALID_PARAMETER;
    const auto open = Resolve(key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    const auto values = open->store->find(open->path);
    if (values == open->store->end())
        return ERROR_FILE_NOT_FOUND;
    const auto found = values->second.find(FoldCase(valueName ? valueName : ""));
    if (found == values->second.end())
        return ERROR_FILE_NOT_FOUND;
    const Value& value = found->second;
    if (type)
        *type = value.type;
    if (!dataSize)
        return ERROR_SUCCESS;
    const DWORD size = DWORD(value.data.size()); // the file's size limit keeps it in range
    if (data && *dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    if (data)
        std::copy(value.data.begin(), value.data.end(), data);
    *dataSize = size;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_CURRENT_USER)
        return ERROR_SUCCESS;
    return OpenKeys().erase(std::uintptr_t(key)) > 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

HKEY* ScopedKey::Receive() {
    Close();
    return &key_;
}

void ScopedKey::Close() {
    if (key_ != HKEY{})
        RegCloseKey(std::exchange(key_, HKEY{}));
}

std::string ReadUserText(const std::string& key, const std::string& subKey,
                         const std::string& valueName) {
    ScopedKey base;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), base.Receive()) != ERROR_SUCCESS)
        return {};
    ScopedKey sub;
    if (RegOpenKeyExA(base.Get(), subKey.c_str(), sub.Receive()) != ERROR_SUCCESS)
        return {};
    DWORD type = REG_NONE;
    DWORD size = 0;
    const LONG asked = RegQueryValueExA(sub.Get(), valueName.c_str(), &type, nullptr, &size);
    if (asked == ERROR_FILE_NOT_FOUND)
        return {};
    if (asked != ERROR_SUCCESS)
        throw ERegistryError("Konnte Daten für '" + valueName + "' nicht holen");
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw ERegistryError("Ungültiger Datentyp für '" + valueName + "'");
    std::vector<BYTE> data(std::max<DWORD>(size, 1));
    if (RegQueryValueExA(sub.Get(), valueName.c_str(), &type, data.data(), &size) != ERROR_SUCCESS)
        throw ERegistryError("Konnte Daten für '" + valueName + "' nicht holen");
    const auto end = std::find(data.begin(), data.begin() + size, BYTE(0));
    return std::string(data.begin(), end);
}

} // namespace platform
