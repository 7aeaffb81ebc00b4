#include "registry.h"

#include "FileHandle.h"

#include "files.h"

#include <QString>
#include <QStringDecoder>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Far beyond any settings file; keeps a stray huge file from filling memory.
constexpr std::size_t MaxFileBytes = std::size_t(64) << 20;
// The depth the store allows; also bounds the recursion that frees a key tree.
constexpr std::size_t MaxKeyDepth = 512;
// Handles below this are the predefined keys.
constexpr std::uintptr_t FirstOpenedKey = 16;

constexpr std::string_view Header4 = "REGEDIT4";
constexpr std::string_view Header5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view RootName = "HKEY_CURRENT_USER";

struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    std::map<std::string, std::unique_ptr<Key>> subkeys; // by folded name
    std::map<std::string, Value> values;                 // by folded name
};

// ---- names ----

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Names compare case-insensitively: Unicode case folding for UTF-8 names, ASCII for the rest
// (bytes that are not UTF-8 must not fold into some other name's replacement characters).
std::string FoldCase(std::string_view name) {
    std::string folded(name);
    if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; })) {
        std::transform(folded.begin(), folded.end(), folded.begin(), AsciiLower);
        return folded;
    }
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom |
                                                    QStringDecoder::Flag::Stateless);
    const QString text = decode(QByteArrayView(name.data(), qsizetype(name.size())));
    if (decode.hasError()) {
        std::transform(folded.begin(), folded.end(), folded.begin(), AsciiLower);
        return folded;
    }
    return text.toCaseFolded().toStdString();
}

// The parts of a key path ("Software\Zimbril"); nullopt when a part is empty.
std::optional<std::vector<std::string_view>> SplitKeyPath(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.empty())
        return parts;
    for (;;) {
        const std::size_t end = path.find('\\');
        const std::string_view part = path.substr(0, end);
        if (part.empty())
            return std::nullopt;
        parts.push_back(part);
        if (end == std::string_view::npos)
            return parts;
        path.remove_prefix(end + 1);
    }
}

const Key* FindKey(const Key* base, const std::vector<std::string_view>& parts) {
    for (std::string_view part : parts) {
        if (!base)
            return nullptr;
        const auto found = base->subkeys.find(FoldCase(part));
        base = found == base->subkeys.end() ? nullptr : found->second.get();
    }
    return base;
}

// ---- the file ----

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = AsciiLower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// 1 to `maxDigits` hex digits, nothing else.
std::optional<DWORD> ParseHex(std::string_view digits, std::size_t maxDigits) {
    if (digits.empty() || digits.size() > maxDigits)
        return std::nullopt;
    DWORD number = 0;
    for (char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return std::nullopt;
        number = number << 4 | DWORD(digit);
    }
    return number;
}

std::vector<BYTE> Utf16LeToUtf8(const std::vector<BYTE>& bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    const QByteArray text = QString::fromUtf16(units.data(), qsizetype(units.size())).toUtf8();
    return {text.begin(), text.end()};
}

// Reads the REGEDIT4 text into a key tree, in one pass over the text.
class Parser {
public:
    Parser(std::string_view text, std::string fileName)
        : text_(text), fileName_(std::move(fileName)) {}

    std::shared_ptr<const Key> Parse() {
        if (text_.starts_with(Utf8Bom))
            text_.remove_prefix(Utf8Bom.size());
        ReadHeader();
        Key* section = nullptr;
        std::string_view line;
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
        return std::move(root_);
    }

private:
    // The next line, trimmed, without its line end; false at the end of the text.
    bool NextLine(std::string_view& line) {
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

    void ReadHeader() {
        std::string_view line;
        while (NextLine(line)) {
            if (line.empty())
                continue;
            if (line == Header5)
                utf16Texts_ = true;
            else if (line != Header4)
                Fail("REGEDIT4 fehlt");
            return;
        }
        lineNumber_ = 1;
        Fail("REGEDIT4 fehlt");
    }

    Key& ReadSection(std::string_view line) {
        if (!line.ends_with(']'))
            Fail("] fehlt");
        const std::string_view path = line.substr(1, line.size() - 2);
        if (path.starts_with('-'))
            Fail("Löschen von Schlüsseln ist hier nicht vorgesehen");
        const auto parts = SplitKeyPath(path);
        if (!parts)
            Fail("leerer Teil im Schlüssel");
        if (parts->empty() || !EqualsNoCase(parts->front(), RootName))
            Fail("kein Schlüssel unter HKEY_CURRENT_USER");
        if (parts->size() - 1 > MaxKeyDepth)
            Fail("Schlüssel zu tief");
        Key* key = root_.get();
        for (std::size_t i = 1; i < parts->size(); ++i) {
            auto& slot = key->subkeys[FoldCase((*parts)[i])];
            if (!slot)
                slot = std::make_unique<Key>();
            key = slot.get();
        }
        return *key;
    }

    void ReadValue(std::string_view line, Key* section) {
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
        section->values[FoldCase(name)] = ReadData(Trim(line.substr(1)));
    }

    // A quoted text at the start of `rest`, with \\ and \" undone; `rest` moves past it.
    std::string ReadQuoted(std::string_view& rest) {
        std::string text;
        std::size_t i = 1;
        for (;;) {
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
            return ReadHexValue(REG_BINARY, data.substr(4));
        if (StartsWithNoCase(data, "hex(")) {
            const std::size_t close = data.find("):");
            const auto type = close == std::string_view::npos
                                  ? std::nullopt
                                  : ParseHex(data.substr(4, close - 4), 8);
            if (!type)
                Fail("hex(N): braucht eine Typnummer in Hex");
            return ReadHexValue(*type, data.substr(close + 2));
        }
        if (data == "-")
            Fail("Löschen von Werten ist hier nicht vorgesehen");
        Fail("unbekannte Art von Wert");
    }

    Value ReadHexValue(DWORD type, std::string_view list) {
        Value value{type, {}};
        for (;;) {
            const bool continued = list.ends_with('\\');
            if (continued) {
                list = Trim(list.substr(0, list.size() - 1));
                // Without the comma, "0\" and "1" would read as two bytes instead of 01.
                if (!list.empty() && !list.ends_with(','))
                    Fail("Komma vor \\ fehlt");
            }
            ReadHexBytes(list, value.data);
            if (!continued)
                break;
            if (!NextLine(list))
                Fail("Fortsetzung fehlt");
        }
        const bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
        if (text && utf16Texts_) {
            if (value.data.size() % 2 != 0)
                Fail("UTF-16-Text mit ungerader Bytezahl");
            value.data = Utf16LeToUtf8(value.data);
        }
        return value;
    }

    // Comma-separated bytes of one or two hex digits; a comma may end the list.
    void ReadHexBytes(std::string_view list, std::vector<BYTE>& bytes) {
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            const auto byte = ParseHex(Trim(list.substr(0, comma)), 2);
            if (!byte)
                Fail("ungültiges Hex-Byte");
            bytes.push_back(BYTE(*byte));
            if (comma == std::string_view::npos)
                break;
            list.remove_prefix(comma + 1);
        }
    }

    std::string_view text_;
    std::string fileName_;
    std::size_t position_ = 0;
    int lineNumber_ = 0;
    bool utf16Texts_ = false;
    std::unique_ptr<Key> root_ = std::make_unique<Key>();
};

// The file's bytes; nullopt when there is no file.
std::optional<std::string> ReadStoreFile(const std::filesystem::path& path) {
    const std::string name = path.string();
    // Not blocking, so that a pipe of that name cannot hang the open; regular files ignore it.
    FileHandle file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        RaiseOpenError(name);
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        RaiseOpenError(name);
    const auto tooLarge = [&] { return EFileError("Datei " + name + " ist zu groß"); };
    if (std::size_t(info.st_size) > MaxFileBytes)
        throw tooLarge();
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            RaiseOpenError(name);
        if (got == 0)
            return bytes;
        bytes.append(chunk, std::size_t(got));
        if (bytes.size() > MaxFileBytes) // the file grew after the size check
            throw tooLarge();
    }
}

std::shared_ptr<const Key> LoadStore() {
    const std::filesystem::path path = UserRegistryPath();
    const std::optional<std::string> text = ReadStoreFile(path);
    if (!text)
        return std::make_shared<const Key>();
    return Parser(*text, path.string()).Parse();
}

// ---- handles ----

struct OpenKey {
    std::shared_ptr<const Key> store; // what the file held when the key was opened
    const Key* key = nullptr;         // null: created in memory, without values or subkeys
};

class KeyTable {
public:
    HKEY Add(OpenKey key) {
        std::lock_guard lock(mutex_);
        const std::uintptr_t handle = next_++;
        keys_.emplace(handle, std::move(key));
        return HKEY{handle};
    }
    std::optional<OpenKey> Find(HKEY key) const {
        std::lock_guard lock(mutex_);
        const auto found = keys_.find(std::uintptr_t(key));
        return found == keys_.end() ? std::nullopt : std::optional(found->second);
    }
    bool Remove(HKEY key) {
        std::lock_guard lock(mutex_);
        return keys_.erase(std::uintptr_t(key)) > 0;
    }
    std::size_t Size() const {
        std::lock_guard lock(mutex_);
        return keys_.size();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uintptr_t, OpenKey> keys_;
    std::uintptr_t next_ = FirstOpenedKey; // never reused
};

KeyTable& OpenKeys() {
    static KeyTable table;
    return table;
}

// HKEY_CURRENT_USER reads the file afresh; an opened key is what it was opened on.
std::optional<OpenKey> Resolve(HKEY key) {
    if (key == HKEY_CURRENT_USER) {
        auto store = LoadStore();
        const Key* root = store.get();
        return OpenKey{std::move(store), root};
    }
    return OpenKeys().Find(key);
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
    std::filesystem::path configHome;
    // A relative XDG_CONFIG_HOME is to be ignored, like an empty one.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        configHome = config;
    else
        configHome = HomeFolder() / ".config";
    return configHome / "zimbril-knocking" / "user.reg";
}

namespace {

// What both open calls find: the store and the key `subKey` names below `key` (null when there
// is none), and whether `subKey` named anything; or the call's error code.
struct Found {
    LONG error = ERROR_SUCCESS;
    std::optional<OpenKey> base;
    const Key* key = nullptr;
    bool named = false;
};

Found Failed(LONG error) {
    Found found;
    found.error = error;
    return found;
}

Found FindBelow(HKEY key, const char* subKey, HKEY* result) {
    if (!result)
        return Failed(ERROR_INVALID_PARAMETER);
    *result = HKEY{};
    const auto parts = SplitKeyPath(subKey ? subKey : "");
    if (!parts)
        return Failed(ERROR_INVALID_PARAMETER);
    auto base = Resolve(key);
    if (!base)
        return Failed(ERROR_INVALID_HANDLE);
    const Key* found = FindKey(base->key, *parts);
    return {ERROR_SUCCESS, std::move(base), found, !parts->empty()};
}

} // namespace

LONG RegCreateKeyExA(HKEY key, const char* subKey, HKEY* result, DWORD* disposition) {
    Found found = FindBelow(key, subKey, result);
    if (found.error != ERROR_SUCCESS)
        return found.error;
    if (disposition)
        *disposition = found.key || !found.named ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = OpenKeys().Add({found.base->store, found.key});
    return ERROR_SUCCESS;
}

LONG RegOpenKeyExA(HKEY key, const char* subKey, HKEY* result) {
    Found found = FindBelow(key, subKey, result);
    if (found.error != ERROR_SUCCESS)
        return found.error;
    if (!found.key && found.named)
        return ERROR_FILE_NOT_FOUND;
    *result = OpenKeys().Add({found.base->store, found.key});
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* type, BYTE* data, DWORD* dataSize) {
    if (data && !dataSize)
        return ERROR_INVALID_PARAMETER;
    const auto open = Resolve(key);
    if (!open)
        return ERROR_INVALID_HANDLE;
    if (!open->key)
        return ERROR_FILE_NOT_FOUND;
    const auto found = open->key->values.find(FoldCase(valueName ? valueName : ""));
    if (found == open->key->values.end())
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
    return OpenKeys().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

std::size_t OpenKeyCount() {
    return OpenKeys().Size();
}

ScopedKey::ScopedKey(ScopedKey&& other) noexcept : key_(std::exchange(other.key_, HKEY{})) {}

ScopedKey& ScopedKey::operator=(ScopedKey&& other) noexcept {
    if (this != &other) {
        Close();
        key_ = std::exchange(other.key_, HKEY{});
    }
    return *this;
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
