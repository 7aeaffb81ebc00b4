/*
 * Tests a read-only emulation of the user registry that reads a REGEDIT4 text file named user.reg,
 * kept in a fixed folder under XDG_CONFIG_HOME. The Registry fixture points XDG_CONFIG_HOME at a
 * temporary folder and writes the file there. Tests then go through the emulated RegOpenKeyExA,
 * RegCreateKeyExA, RegQueryValueExA and RegCloseKey, or through the ReadUserText helper.
 * Parameterised suites cover value kinds, whole files, where the file is found, malformed input
 * (EFileError naming file and line) and unopenable paths. Further tests check that reading never
 * writes, that a key keeps the data it saw when opened, and that closed handles become invalid.
 */
#include "registry.h"
#include "Exception.h"
#include "RowName.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using namespace platform;
using namespace std::string_literals;

namespace {

// Sets an environment variable (or unsets it) for one test and puts back what was there.
class ScopedEnv {
public:
    // The old value is saved before the new one is applied. A nullopt value means the variable is
    // unset.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name))
            saved_ = old;
        Set(value);
    }
    // Puts back the saved value, or unsets the variable if it was absent when this object was
    // made.
    ~ScopedEnv() { Set(saved_); }
    // Copying is disabled so that two objects can never both restore the same variable.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }
    // Only the pointer is kept. Callers pass string literals.
    const char* name_;
    std::optional<std::string> saved_;
};

// The message of the error of type E that `call` raises.
template <class E> std::string ErrorOf(const std::function<void()>& call) {
    // Gives back the message of an exception of type E. Exceptions of other types propagate to the
    // test. If `call` raises nothing, the result is "(no error)", which makes a failed EXPECT_EQ
    // readable.
    try {
        call();
    } catch (const E& error) {
        return error.what();
    }
    return "(no error)";
}

// Copies every byte of the string, NULs included. With an s-suffixed literal, Bytes("x\0"s) yields
// the two bytes 'x' and 0.
std::vector<BYTE> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string Repeat(const std::string& part, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

// XDG_CONFIG_HOME points at a fresh folder; the store's file is written there.
class Registry : public testing::Test {
protected:
    // The file lives at ConfigHome()/zimbril-knocking/user.reg, which is FileName().
    std::filesystem::path ConfigHome() const { return dir.path().toStdString(); }
    std::filesystem::path Folder() const { return ConfigHome() / "zimbril-knocking"; }
    std::string FileName() const { return (Folder() / "user.reg").string(); }
    // Creates the folder if it is missing and replaces the whole file. Binary mode keeps CR/LF
    // bytes exactly as given.
    void WriteStore(const std::string& bytes) const {
        std::filesystem::create_directories(Folder());
        std::ofstream(FileName(), std::ios::binary | std::ios::trunc) << bytes;
    }

    QTemporaryDir dir;
    // This member is declared after dir, so dir already exists when its path is read here. Members
    // are destroyed in reverse order, so the variable is restored before the folder is removed.
    ScopedEnv configHome{"XDG_CONFIG_HOME", dir.path().toStdString()};
};

// The header, a blank line and one section. Value lines are appended after it.
const std::string Settings = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Zimbril\\Settings]\n";

} // namespace

// ---- each kind of value through the three calls ----

namespace {

struct ValueCase {
    const char* name;
    // One value line, which may span continuation lines. type and data are the exact raw result
    // expected for value "V".
    std::string line; // in [HKEY_CURRENT_USER\Software\Zimbril\Settings], value "V"
    DWORD type;
    std::vector<BYTE> data;
};

using zk_test::PrintTo;

class RegistryValue : public Registry, public testing::WithParamInterface<ValueCase> {};

} // namespace

// The key is reached in two steps: create the parent, then open the child relative to it. A first
// query with no buffer asks only for the type and size. A second query uses one spare byte of room
// and must report exactly the size of the value.
TEST_P(RegistryValue, ReadsBackWithItsTypeAndSize) {
    WriteStore(Settings + GetParam().line + "\n");
    ScopedKey software;
    ScopedKey settings;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Zimbril", software.Receive()),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(software.Get(), "Settings", settings.Receive()), ERROR_SUCCESS);

    DWORD type = REG_NONE;
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExA(settings.Get(), "V", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, GetParam().type);
    EXPECT_EQ(size, GetParam().data.size());

    std::vector<BYTE> data(size + 1, 0xEE);
    DWORD room = DWORD(data.size());
    ASSERT_EQ(RegQueryValueExA(settings.Get(), "V", &type, data.data(), &room), ERROR_SUCCESS);
    EXPECT_EQ(room, size);
    data.resize(room);
    EXPECT_EQ(data, GetParam().data);
}

// Text sizes include the terminating NUL, so "gate1:8080" is 11 bytes and "" is 1. A dword is
// little-endian and case-insensitive: FfEe0102 becomes 02 01 EE FF. Fewer digits are zero-filled,
// so 2a becomes 2A 00 00 00. hex(N) stores type N as written, including 11, which has no named
// constant here. A backslash at the end of a list continues it onto the next line, and leading
// blanks there are ignored.
INSTANTIATE_TEST_SUITE_P(
    RegistryKinds, RegistryValue,
    testing::Values(
        ValueCase{"Text", R"("V"="gate1:8080")", REG_SZ, Bytes("gate1:8080\0"s)},
        ValueCase{"EmptyText", R"("V"="")", REG_SZ, {0}},
        ValueCase{"TextEscapes", R"("V"="c:\\games\\\"Zimbril\"")", REG_SZ,
                  Bytes("c:\\games\\\"Zimbril\"\0"s)},
        ValueCase{"TextUtf8", R"("V"="Grüße")", REG_SZ, Bytes("Grüße\0"s)},
        ValueCase{"Dword", R"("V"=dword:00000001)", REG_DWORD, {1, 0, 0, 0}},
        ValueCase{
            "DwordLittleEndian", R"("V"=dword:FfEe0102)", REG_DWORD, {0x02, 0x01, 0xEE, 0xFF}},
        ValueCase{"DwordFewDigits", R"("V"=dword:2a)", REG_DWORD, {0x2A, 0, 0, 0}},
        ValueCase{"Expandable", R"("V"=hex(2):25,54,45,4d,50,25,00)", REG_EXPAND_SZ,
                  Bytes("%TEMP%\0"s)},
        ValueCase{"Binary", R"("V"=hex:01,02,03)", REG_BINARY, {1, 2, 3}},
        ValueCase{"EmptyBinary", R"("V"=hex:)", REG_BINARY, {}},
        ValueCase{
            "BytesWithBlanksAndCapitals", "\"V\"=hex: 0A , b,FF ", REG_BINARY, {0x0A, 0x0B, 0xFF}},
        ValueCase{"MultiText", R"("V"=hex(7):61,00,62,00,00)", REG_MULTI_SZ, Bytes("a\0b\0\0"s)},
        ValueCase{"OtherTypeNumber",
                  R"("V"=hex(b):2a,00,00,00,00,00,00,00)",
                  11,
                  {0x2A, 0, 0, 0, 0, 0, 0, 0}},
        ValueCase{
            "ContinuedList", "\"V\"=hex:01,02,\\\n  03,04,\\\n\t05", REG_BINARY, {1, 2, 3, 4, 5}},
        ValueCase{"ListStartsOnNextLine", "\"V\"=hex(2):\\\n  41,42,00", REG_EXPAND_SZ,
                  Bytes("AB\0"s)},
        ValueCase{"BlanksAroundEquals", "\"V\" = \"x\"", REG_SZ, Bytes("x\0"s)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registry, SizeQueryThenTooSmallBufferIsMoreData) {
    WriteStore(Settings + "\"ProxyServer\"=\"gate1:8080\"\n");
    ScopedKey settings;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zimbril\\Settings", settings.Receive()),
              ERROR_SUCCESS);

    DWORD size = 0;
    // Asking only for the size of a text value gives 11: ten characters plus the NUL.
    ASSERT_EQ(RegQueryValueExA(settings.Get(), "ProxyServer", nullptr, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 11u); // with the NUL

    // One byte short of the value, prefilled with 0xEE so that any partial write would show.
    std::vector<BYTE> data(size - 1, 0xEE);
    DWORD type = REG_NONE;
    DWORD room = DWORD(data.size());
    // A buffer that is too small yields ERROR_MORE_DATA. room is set to the needed size and type
    // is still filled in, but the buffer is left untouched.
    EXPECT_EQ(RegQueryValueExA(settings.Get(), "ProxyServer", &type, data.data(), &room),
              ERROR_MORE_DATA);
    EXPECT_EQ(room, 11u);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(data, std::vector<BYTE>(size - 1, 0xEE)); // nothing written on failure

    data.resize(room);
    EXPECT_EQ(RegQueryValueExA(settings.Get(), "ProxyServer", &type, data.data(), &room),
              ERROR_SUCCESS);
    EXPECT_EQ(data, Bytes("gate1:8080\0"s));
}

// Creating a key that is not in the file succeeds with REG_CREATED_NEW_KEY, but the key is empty
// and nothing is written. "Software" exists only as a parent of the section in the file and counts
// as an existing key. A name that is a prefix of a key, such as "Setting", does not match. A path
// with an empty part is rejected with ERROR_INVALID_PARAMETER, not reported as not found. A failed
// open leaves the handle null.
TEST_F(Registry, MissingKeyOpensEmptyMissingSubkeyAndValueAreNotFound) {
    WriteStore(Settings + "\"P\"=\"x\"\n");
    ScopedKey created;
    DWORD disposition = 0;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Nowhere", created.Receive(), &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(RegQueryValueExA(created.Get(), "P", nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    ScopedKey below;
    EXPECT_EQ(RegOpenKeyExA(created.Get(), "Settings", below.Receive()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(below.Get(), HKEY{});

    ScopedKey software;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software", software.Receive(), &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(RegOpenKeyExA(software.Get(), "Setting", below.Receive()), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyExA(software.Get(), "Zimbril\\Settings", below.Receive()), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(below.Get(), "Q", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(software.Get(), "Zimbril\\\\Settings", below.Receive()),
              ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, DefaultValueHasTheEmptyName) {
    // "@" and "" both name the default value, and the last of the three lines wins, so the
    // expected value is "default".
    WriteStore(Settings + "@=\"standard\"\n\"\"=\"ignored\"\n@=\"default\"\n");
    ScopedKey settings;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zimbril\\Settings", settings.Receive()),
              ERROR_SUCCESS);
    // A null value name and an empty one both reach the default. The 16-byte buffer holds the 8
    // bytes of "default\0".
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        std::vector<BYTE> data(16);
        DWORD size = DWORD(data.size());
        ASSERT_EQ(RegQueryValueExA(settings.Get(), name, nullptr, data.data(), &size),
                  ERROR_SUCCESS);
        data.resize(size);
        EXPECT_EQ(data, Bytes("default\0"s));
    }
}

// ---- the helper of the results screen, over whole files ----

namespace {

struct FileCase {
    const char* name;
    // file is the whole store. key, subKey and valueName are passed to ReadUserText, and text is
    // the result expected.
    std::string file;
    std::string key;
    std::string subKey;
    std::string valueName;
    std::string text;
};

using zk_test::PrintTo;

class RegistryFile : public Registry, public testing::WithParamInterface<FileCase> {};

} // namespace

TEST_P(RegistryFile, ReadUserTextGivesTheText) {
    WriteStore(GetParam().file);
    // With HOME set, an expanded %HOME% would be seen.
    ScopedEnv home("HOME", "/home/zimbril");
    EXPECT_EQ(ReadUserText(GetParam().key, GetParam().subKey, GetParam().valueName),
              GetParam().text);
}

namespace {

// 512 parts of "\k", 1024 characters in all. The DeepestKey case passes substr(1, size − 3) as the
// key, which is 511 parts "k\…\k" without the leading backslash, plus "k" as the subkey, so 512
// levels are read.
const std::string DeepPath = Repeat("\\k", 512);

} // namespace

// Text comes back untrimmed. Expandable text is not expanded and stops at its first NUL or at its
// end. A raw NUL byte inside quoted text also ends the text, which is why that case needs an s
// literal. Key and value names match case-insensitively, non-ASCII letters included. Parent keys
// exist without sections of their own. CR/LF endings, a UTF-8 BOM, blank lines, indentation and
// ';' comments are accepted. A repeated section, in any case, merges into the earlier one. A later
// value replaces an earlier one of another type. Anything missing gives "".
INSTANTIATE_TEST_SUITE_P(
    RegistryFiles, RegistryFile,
    testing::Values(
        FileCase{"Plain", Settings + "\"ProxyServer\"=\"gate1:8080\"\n", "Software\\Zimbril",
                 "Settings", "ProxyServer", "gate1:8080"},
        FileCase{"NotTrimmed", Settings + "\"P\"=\"  gate1 : 8080\t\"\n", "Software\\Zimbril",
                 "Settings", "P", "  gate1 : 8080\t"},
        FileCase{"ExpandableNotExpandedAndCutAtNul",
                 Settings + "\"P\"=hex(2):25,48,4f,4d,45,25,00,6a,75,6e,6b,00\n",
                 "Software\\Zimbril", "Settings", "P", "%HOME%"},
        FileCase{"ExpandableWithoutNul", Settings + "\"P\"=hex(2):41,42\n", "Software\\Zimbril",
                 "Settings", "P", "AB"},
        FileCase{"TextCutAtNulByte", Settings + "\"P\"=\"ab\0cd\"\n"s, "Software\\Zimbril",
                 "Settings", "P", "ab"},
        FileCase{"KeyAndValueNamesIgnoreCase", Settings + "\"ProxyServer\"=\"x\"\n",
                 "sOFTWARE\\zimbril", "SETTINGS", "proxyserver", "x"},
        FileCase{"NonAsciiNameIgnoresCase", Settings + "\"Ärger\"=\"x\"\n", "Software\\Zimbril",
                 "Settings", "äRGER", "x"},
        FileCase{"QuotedName", Settings + R"("say \"hi\" \\ bye"="x")" + "\n", "Software\\Zimbril",
                 "Settings", "say \"hi\" \\ bye", "x"},
        FileCase{"DefaultValue", Settings + "@=\"x\"\n", "Software\\Zimbril", "Settings", "", "x"},
        FileCase{"KeysBetweenExist", "REGEDIT4\n[HKEY_CURRENT_USER\\A\\B\\C]\n\"P\"=\"x\"\n", "A",
                 "B\\C", "P", "x"},
        FileCase{"DeepestKey", "REGEDIT4\n[HKEY_CURRENT_USER" + DeepPath + "]\n\"P\"=\"x\"\n",
                 DeepPath.substr(1, DeepPath.size() - 3), "k", "P", "x"},
        FileCase{"CrLfContinuedList",
                 "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\A\\B]\r\n\"P\"=hex(2):41,\\\r\n  42\r\n", "A",
                 "B", "P", "AB"},
        FileCase{"CrLfText", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\A\\B]\r\n\"P\"=\"x\"\r\n", "A",
                 "B", "P", "x"},
        FileCase{"Utf8Bom", "\xEF\xBB\xBFREGEDIT4\n[HKEY_CURRENT_USER\\A\\B]\n\"P\"=\"x\"\n", "A",
                 "B", "P", "x"},
        FileCase{"CommentsBlanksAndIndents",
                 "\n\nREGEDIT4\n; proxy\n\n  [HKEY_CURRENT_USER\\A\\B]  \n\t; here\n  \"P\"=\"x\"  "
                 "\n\n",
                 "A", "B", "P", "x"},
        FileCase{"LaterSectionKeepsEarlierValues",
                 "REGEDIT4\n[HKEY_CURRENT_USER\\A\\B]\n\"P\"=\"1\"\n[HKEY_CURRENT_USER\\A\\C]\n"
                 "[hkey_current_user\\a\\b]\n\"Q\"=\"2\"\n",
                 "A", "B", "P", "1"},
        FileCase{"LaterSectionAddsValues",
                 "REGEDIT4\n[HKEY_CURRENT_USER\\A\\B]\n\"P\"=\"1\"\n[HKEY_CURRENT_USER\\A\\C]\n"
                 "[hkey_current_user\\a\\b]\n\"Q\"=\"2\"\n",
                 "A", "B", "Q", "2"},
        FileCase{"LaterValueReplaces",
                 "REGEDIT4\n[HKEY_CURRENT_USER\\A\\B]\n\"P\"=dword:00000001\n\"p\"=\"2\"\n", "A",
                 "B", "P", "2"},
        FileCase{"MissingKey", Settings + "\"P\"=\"x\"\n", "Software\\Other", "Settings", "P", ""},
        FileCase{"MissingSubkey", Settings + "\"P\"=\"x\"\n", "Software\\Zimbril", "Other", "P",
                 ""},
        FileCase{"MissingValue", Settings + "\"P\"=\"x\"\n", "Software\\Zimbril", "Settings", "Q",
                 ""},
        FileCase{"ValueOfAnotherKey", Settings + "\"P\"=\"x\"\n", "Software", "Zimbril", "P", ""},
        FileCase{"KeyWithEmptyPart", Settings + "\"P\"=\"x\"\n", "Software\\\\Zimbril", "Settings",
                 "P", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Values that are neither text nor expandable text raise ERegistryError, and the message names the
// value in quotes.
TEST_F(Registry, ReadUserTextOfANonTextValueNamesIt) {
    WriteStore(Settings + "\"ProxyEnable\"=dword:00000001\n\"Bin\"=hex:41,00\n");
    for (const char* name : {"ProxyEnable", "Bin"})
        EXPECT_EQ(
            ErrorOf<ERegistryError>([&] { ReadUserText("Software\\Zimbril", "Settings", name); }),
            "Ungültiger Datentyp für '"s + name + "'");
}

// Without the file, and even without its folder, the store is simply empty: ReadUserText gives ""
// and opening Software is not found.
TEST_F(Registry, MissingFileOrFolderIsAnEmptyStore) {
    EXPECT_EQ(ReadUserText("Software\\Zimbril", "Settings", "P"), "");
    ScopedKey key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", key.Receive()), ERROR_FILE_NOT_FOUND);

    std::filesystem::create_directories(Folder());
    EXPECT_EQ(ReadUserText("Software\\Zimbril", "Settings", "P"), "");
}

// ---- where the file is ----

namespace {

struct PlaceCase {
    const char* name;
    // nullopt unsets XDG_CONFIG_HOME. The other cases set it to an empty or a relative path.
    std::optional<std::string> configHome;
};

using zk_test::PrintTo;

class RegistryPlace : public Registry, public testing::WithParamInterface<PlaceCase> {};

} // namespace

// In each case the file must be found under $HOME/.config, both by UserRegistryPath and by
// ReadUserText.
TEST_P(RegistryPlace, WithoutUsableConfigHomeIsInHomeConfig) {
    const std::filesystem::path home = ConfigHome() / "home";
    ScopedEnv homeEnv("HOME", home.string());
    ScopedEnv config("XDG_CONFIG_HOME", GetParam().configHome);
    const std::filesystem::path file = home / ".config" / "zimbril-knocking" / "user.reg";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << Settings << "\"P\"=\"at home\"\n";

    EXPECT_EQ(UserRegistryPath(), file);
    EXPECT_EQ(ReadUserText("Software\\Zimbril", "Settings", "P"), "at home");
}

INSTANTIATE_TEST_SUITE_P(RegistryConfigHome, RegistryPlace,
                         testing::Values(PlaceCase{"Unset", std::nullopt}, PlaceCase{"Empty", ""},
                                         PlaceCase{"Relative", "settings"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- malformed files ----

namespace {

struct MalformedCase {
    const char* name;
    std::string file;
    int line;
    // line is the 1-based line number in the message. Blank lines and comment lines are counted
    // too.
    std::string reason;
};

using zk_test::PrintTo;

class RegistryMalformed : public Registry, public testing::WithParamInterface<MalformedCase> {};

} // namespace

TEST_P(RegistryMalformed, RaisesNamingFileAndLine) {
    WriteStore(GetParam().file);
    const std::string message =
        ErrorOf<EFileError>([] { ReadUserText("Software\\Zimbril", "Settings", "P"); });
    const std::string expected =
        "Datei " + FileName() + ": Zeile " + std::to_string(GetParam().line) + " ist fehlerhaft (";
    // Only the beginning of the message is compared, up to and including the opening parenthesis.
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
}

namespace {

// 4096 bytes computed from a fixed formula, so the content is the same on every run. Each byte
// lies between 0 and 250.
std::string Junk() {
    std::string bytes;
    for (int i = 0; i < 4096; ++i)
        bytes.push_back(char(i * 167 % 251));
    return bytes;
}

const std::string Section = "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Zimbril\\Settings]\n";

} // namespace

INSTANTIATE_TEST_SUITE_P(
    RegistryFiles, RegistryMalformed,
    testing::Values(
        MalformedCase{"Empty", "", 1, "REGEDIT4 fehlt"},
        MalformedCase{"OnlyBlankLines", "\n \n\t\n", 1, "REGEDIT4 fehlt"},
        MalformedCase{"NoHeader", "[HKEY_CURRENT_USER\\A]\n\"P\"=\"x\"\n", 1, "REGEDIT4 fehlt"},
        MalformedCase{"WrongHeader", "REGEDIT5\n", 1, "REGEDIT4 fehlt"},
        MalformedCase{"CommentBeforeHeader", "; mine\nREGEDIT4\n", 1, "REGEDIT4 fehlt"},
        MalformedCase{"NulInHeader", "REGE\0DIT4\n"s, 1, "REGEDIT4 fehlt"},
        MalformedCase{"Utf16File",
                      "\xFF\xFER\0E\0G\0E\0D\0I\0T\0"
                      "4\0\n\0"s,
                      1, "REGEDIT4 fehlt"},
        MalformedCase{"BinaryJunk", Junk(), 1, "REGEDIT4 fehlt"},
        MalformedCase{"ValueOutsideSection", "REGEDIT4\n\n\"P\"=\"x\"\n", 3,
                      "Wert außerhalb eines Schlüssels"},
        MalformedCase{"OtherRoot", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n", 2,
                      "kein Schlüssel unter HKEY_CURRENT_USER"},
        MalformedCase{"RootLookAlike", "REGEDIT4\n[HKEY_CURRENT_USERS\\Software]\n", 2,
                      "kein Schlüssel unter HKEY_CURRENT_USER"},
        MalformedCase{"SectionWithoutBracket", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\n", 2,
                      "] fehlt"},
        MalformedCase{"EmptyKeyPart", "REGEDIT4\n[HKEY_CURRENT_USER\\A\\\\B]\n", 2,
                      "leerer Teil im Schlüssel"},
        MalformedCase{"DeleteKey", "REGEDIT4\n[-HKEY_CURRENT_USER\\A]\n", 2,
                      "Löschen von Schlüsseln ist hier nicht vorgesehen"},
        MalformedCase{"KeyTooDeep", "REGEDIT4\n[HKEY_CURRENT_USER" + Repeat("\\k", 100000) + "]\n",
                      2, "Schlüssel zu tief"},
        MalformedCase{"UnknownLine", Section + "P=x\n", 3, "unbekannte Zeile"},
        MalformedCase{"UnterminatedName", Section + "\"P=x\n", 3, "Anführungszeichen fehlt"},
        MalformedCase{"UnterminatedText", Section + "\"P\"=\"x\n\"\n", 3,
                      "Anführungszeichen fehlt"},
        MalformedCase{"BackslashEndsText", Section + "\"P\"=\"x\\\"\n", 3,
                      "Anführungszeichen fehlt"},
        MalformedCase{"UnknownEscape", Section + "\"P\"=\"c:\\temp\"\n", 3,
                      "nach \\ darf nur \\ oder \" stehen"},
        MalformedCase{"JunkAfterText", Section + "\"P\"=\"x\" y\n", 3, "Zeichen nach dem Wert"},
        MalformedCase{"MissingEquals", Section + "\"P\" \"x\"\n", 3, "= fehlt"},
        MalformedCase{"UnknownKind", Section + "\"P\"=qword:1\n", 3, "unbekannte Art von Wert"},
        MalformedCase{"DeleteValue", Section + "\"P\"=-\n", 3,
                      "Löschen von Werten ist hier nicht vorgesehen"},
        MalformedCase{"DwordEmpty", Section + "\"P\"=dword:\n", 3,
                      "dword braucht 1 bis 8 Hex-Ziffern"},
        MalformedCase{"DwordNineDigits", Section + "\"P\"=dword:000000001\n", 3,
                      "dword braucht 1 bis 8 Hex-Ziffern"},
        MalformedCase{"DwordNotHex", Section + "\"P\"=dword:0000000x\n", 3,
                      "dword braucht 1 bis 8 Hex-Ziffern"},
        MalformedCase{"HexBadDigit", Section + "\"P\"=hex:01,0g\n", 3, "ungültiges Hex-Byte"},
        MalformedCase{"HexThreeDigits", Section + "\"P\"=hex:123\n", 3, "ungültiges Hex-Byte"},
        MalformedCase{"HexEmptyByte", Section + "\"P\"=hex:01,,02\n", 3, "ungültiges Hex-Byte"},
        MalformedCase{"HexTypeNotHex", Section + "\"P\"=hex(zz):00\n", 3,
                      "hex(N): braucht eine Typnummer in Hex"},
        MalformedCase{"HexTypeWithoutColon", Section + "\"P\"=hex(2)00\n", 3,
                      "hex(N): braucht eine Typnummer in Hex"},
        MalformedCase{"ContinuationAtEnd", Section + "\"P\"=hex:01,\\", 3, "Fortsetzung fehlt"},
        MalformedCase{"ContinuationWithoutComma", Section + "\"P\"=hex:01\\\n  02\n", 3,
                      "Komma vor \\ fehlt"},
        MalformedCase{"BadByteOnContinuation", Section + "\"P\"=hex:01,\\\n  02,\\\n  zz\n", 5,
                      "ungültiges Hex-Byte"},
        MalformedCase{"LinesCountedOverCrLf",
                      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"P\"=hex:0g\r\n", 4,
                      "ungültiges Hex-Byte"},
        // That header heads UTF-16LE files, which are not read.
        MalformedCase{"Version5Header",
                      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"P\"=\"x\"\n",
                      1, "REGEDIT4 fehlt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registry, HugeFileIsTooLargeWithoutBeingRead) {
    WriteStore(Settings);
    // 100 << 20 is 104,857,600 bytes. The file is made sparse, so almost no disk is used, and the
    // error must come from the size alone, before any reading.
    std::filesystem::resize_file(FileName(), std::uintmax_t(100) << 20); // sparse
    EXPECT_EQ(ErrorOf<EFileError>([] { ReadUserText("Software\\Zimbril", "Settings", "P"); }),
              "Datei " + FileName() + " ist zu groß");
}

TEST_F(Registry, LongLineReadsWhole) {
    // Each "5a," is 3 characters, so the line is about 30 MB.
    const int count = 10'000'000; // a 30 MB line
    WriteStore(Settings + "\"Big\"=hex:" + Repeat("5a,", count - 1) + "5a\n\"P\"=\"after\"\n");
    ScopedKey settings;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zimbril\\Settings", settings.Receive()),
              ERROR_SUCCESS);
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExA(settings.Get(), "Big", nullptr, nullptr, &size), ERROR_SUCCESS);
    // The size must be exactly one byte per listed pair, and the value after the long line must
    // still be parsed.
    EXPECT_EQ(size, DWORD(count));
    EXPECT_EQ(ReadUserText("Software\\Zimbril", "Settings", "P"), "after");
}

// ---- files that cannot be read ----

namespace {

struct UnopenableCase {
    const char* name;
    std::function<void(const std::string& path)> make;
};

using zk_test::PrintTo;

class RegistryUnopenable : public Registry, public testing::WithParamInterface<UnopenableCase> {};

} // namespace

// Both paths must fail at once. Opening a FIFO for reading blocks until a writer appears, so a
// reader that waited on it would hang this test.
TEST_P(RegistryUnopenable, RaisesTheOpenErrorWithoutWaiting) {
    std::filesystem::create_directories(Folder());
    GetParam().make(FileName());
    EXPECT_EQ(ErrorOf<EFileError>([] { ReadUserText("Software\\Zimbril", "Settings", "P"); }),
              "Datei " + FileName() + " kann nicht geöffnet werden");
}

INSTANTIATE_TEST_SUITE_P(
    RegistryFiles, RegistryUnopenable,
    testing::Values(UnopenableCase{"Directory",
                                   [](const std::string& p) { mkdir(p.c_str(), 0755); }},
                    UnopenableCase{"Pipe", [](const std::string& p) { mkfifo(p.c_str(), 0644); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registry, UnreadableFileIsAnOpenError) {
    // In a child that gives up root, where file permissions hold.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Same child setup as for the media files: open up the folder, remove every permission from
    // the file, and run as a non-root uid if started as root.
    EXPECT_EXIT(
        {
            chmod(dir.path().toLocal8Bit().constData(), 0755);
            WriteStore(Settings + "\"P\"=\"x\"\n");
            chmod(FileName().c_str(), 0);
            if (geteuid() == 0 && setuid(65534) != 0)
                std::_Exit(2);
            std::fputs(ErrorOf<EFileError>([] {
                           ReadUserText("Software\\Zimbril", "Settings", "P");
                       }).c_str(),
                       stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "user.reg kann nicht geöffnet werden");
}

// ---- reading leaves the user's files alone ----

namespace {

// Every entry below the folder, with what a write would change.
std::map<std::string, std::tuple<bool, std::uintmax_t, std::filesystem::file_time_type>>
Listing(const std::filesystem::path& folder) {
    // The iterator leaves out the top folder itself, so it is added first. Directories are
    // recorded with size 0 because file_size does not apply to them.
    std::map<std::string, std::tuple<bool, std::uintmax_t, std::filesystem::file_time_type>>
        entries;
    entries[folder.string()] = {true, 0, std::filesystem::last_write_time(folder)};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        entries[entry.path().string()] = {entry.is_directory(),
                                          entry.is_directory() ? 0 : entry.file_size(),
                                          entry.last_write_time()};
    return entries;
}

void ReadEverythingOnce() {
    // Reads an existing key and a missing one, then creates new nested keys. None of these calls
    // may write anything to disk.
    ReadUserText("Software\\Zimbril", "Settings", "P");
    ReadUserText("Software\\Created", "Settings", "P");
    ScopedKey key;
    DWORD disposition = 0;
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Zimbril\\New\\Deeper", key.Receive(),
                    &disposition);
    RegCreateKeyExA(key.Get(), "More", key.Receive(), &disposition);
}

} // namespace

TEST_F(Registry, ReadingNeverChangesTheFileOrItsFolder) {
    WriteStore(Settings + "\"P\"=\"x\"\n");
    // File and folder are set a day into the past, so any rewrite, even one within the same
    // second, changes the recorded times.
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(FileName(), past);
    std::filesystem::last_write_time(Folder(), past);
    const auto before = Listing(ConfigHome());

    ReadEverythingOnce();

    // Names, kinds, sizes and times must all be unchanged, and the byte content is compared as
    // well.
    EXPECT_EQ(Listing(ConfigHome()), before);
    std::ifstream file(FileName(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), Settings + "\"P\"=\"x\"\n");
}

TEST_F(Registry, ReadingWithoutFileCreatesNothing) {
    ReadEverythingOnce();
    // Without a file, not even the folder may be created.
    EXPECT_TRUE(std::filesystem::is_empty(ConfigHome()));
}

// ---- keys ----

TEST_F(Registry, ClosedKeyIsNoLongerValid) {
    WriteStore(Settings + "\"P\"=\"x\"\n");
    // A raw HKEY rather than ScopedKey, so the test controls when and how often the key is closed.
    // A closed handle is rejected by query and by a second close. Closing the predefined root key
    // succeeds.
    HKEY key{};
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zimbril\\Settings", &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "P", nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "P", nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(Registry, OpenKeyKeepsWhatTheFileHeldAndANewOpenSeesAnEdit) {
    // The key is opened before the file is rewritten, so it must keep answering with the old
    // contents.
    WriteStore(Settings + "\"P\"=\"old\"\n");
    ScopedKey settings;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zimbril\\Settings", settings.Receive()),
              ERROR_SUCCESS);

    WriteStore(Settings + "\"P\"=\"new\"\n");

    std::vector<BYTE> data(8);
    DWORD size = DWORD(data.size());
    ASSERT_EQ(RegQueryValueExA(settings.Get(), "P", nullptr, data.data(), &size), ERROR_SUCCESS);
    data.resize(size);
    EXPECT_EQ(data, Bytes("old\0"s));
    // A fresh read through ReadUserText sees the edited file.
    EXPECT_EQ(ReadUserText("Software\\Zimbril", "Settings", "P"), "new");
}
