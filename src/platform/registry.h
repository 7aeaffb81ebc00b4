#pragma once
// The per-user settings store (HKEY_CURRENT_USER) the game reads its settings from, as a text
// file in the REGEDIT4 format at $XDG_CONFIG_HOME/zimbril-knocking/user.reg (default
// ~/.config/...). The file belongs to the user: nothing here writes it or creates its folder.
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Zimbril]
//   "Name"="text"                  REG_SZ; \\ is a backslash, \" a quote
//   @="text"                       the key's default value (empty name)
//   "Count"=dword:0000002a         REG_DWORD
//   "Path"=hex(2):25,54,00         REG_EXPAND_SZ; hex(N) for any type number N (in hex), the
//                                  bytes as they are
//   "Blob"=hex:01,02,\             REG_BINARY; a trailing \ continues the list on the next line
//     03,04
//
// Key and value names are case-insensitive. A section for a key below another key also makes the
// keys between them. A later section of the same key adds to it; a later value of the same name
// replaces the earlier one. Texts are read as UTF-8. The header must be REGEDIT4: the other
// header, "Windows Registry Editor Version 5.00", heads files in UTF-16LE and is refused.
//
// The calls keep the shapes and codes the game was written against. Opening a key from
// HKEY_CURRENT_USER reads the file; a key and every key opened from it keep what the file held
// then. Reading raises EFileError when the file cannot be read ("Datei %s kann nicht geöffnet
// werden"), is too large, or is malformed ("Datei %s: Zeile %d ist fehlerhaft (reason)"). A
// missing file is an empty store.

#include "Exception.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;

// An open key. Every key a call hands out must be closed with RegCloseKey (ScopedKey does it).
enum class HKEY : std::uintptr_t {};
constexpr HKEY HKEY_CURRENT_USER{1};

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens `subKey` below `key`. A missing key is "created" in memory only: it opens as a key
// without values or subkeys, and `disposition` says REG_CREATED_NEW_KEY.
LONG RegCreateKeyExA(HKEY key, const char* subKey, HKEY* result, DWORD* disposition = nullptr);
// Opens `subKey` below `key`; ERROR_FILE_NOT_FOUND when there is no such key. An empty or null
// `subKey` opens `key` once more.
//
// Both open from HKEY_CURRENT_USER by reading the file, and so raise its errors. A path with an
// empty part (two backslashes in a row, or one at an end) is ERROR_INVALID_PARAMETER.
LONG RegOpenKeyExA(HKEY key, const char* subKey, HKEY* result);
// Reports a value's type and size, and copies its bytes when `data` is given and `*dataSize`
// holds them (else ERROR_MORE_DATA, with the size needed in `*dataSize`). Text values come with
// their terminating NUL, counted in the size. A null or empty name is the default value.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* type, BYTE* data, DWORD* dataSize);
// Closing HKEY_CURRENT_USER does nothing; closing a key twice is ERROR_INVALID_HANDLE.
LONG RegCloseKey(HKEY key);

// Owns one open key and closes it when it goes.
class ScopedKey {
public:
    ScopedKey() = default;
    ~ScopedKey() { Close(); }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;

    HKEY Get() const { return key_; }
    // Where a call puts the key it opens; closes the key held before.
    HKEY* Receive();
    void Close();

private:
    HKEY key_{};
};

// A value that is not what the caller asked for, or whose data could not be fetched.
class ERegistryError : public Exception {
public:
    using Exception::Exception;
};

// The text value `valueName` of HKEY_CURRENT_USER\key\subKey, as the results screen shows it:
// unchanged (not trimmed, an expandable text not expanded), up to its first NUL. A missing key or
// value is the empty text. Raises ERegistryError "Ungültiger Datentyp für '%s'" for a value that
// is not REG_SZ or REG_EXPAND_SZ, and "Konnte Daten für '%s' nicht holen" when its data cannot be
// fetched; file errors as above.
std::string ReadUserText(const std::string& key, const std::string& subKey,
                         const std::string& valueName);

// Reads the text of a store file as opening a key would, raising the same errors; nothing is
// kept (the fuzzer's way in).
void CheckStoreText(std::string_view text, const std::string& fileName);

// Where the store's file is, whether or not it exists.
std::filesystem::path UserRegistryPath();

} // namespace platform
