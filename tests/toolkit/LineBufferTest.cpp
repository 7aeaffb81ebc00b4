/*
 * Runs the line buffer's saving and loading through the platform file layer, with XDG_DATA_HOME
 * set to a fresh temporary folder for each test, so "c:\\zimbril.add" maps to
 * <folder>/zimbril-knocking/c/zimbril.add. Saving ends each line with CR LF, and loading replaces
 * whatever the buffer held. A file that cannot be opened or created raises EFileError, whose
 * message names the path.
 */
#include "LineBuffer.h"

#include "Exception.h"
#include "files.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {
std::vector<std::string> Lines(const TLineBuffer& buffer) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < buffer.Count(); ++i)
        lines.emplace_back(buffer.Line(i));
    return lines;
}
} // namespace

class LineBufferFiles : public testing::Test {
protected:
    // Set in the constructor, before the test body maps any file name, so each test's drive folder
    // lies inside its own temporary folder and is removed with it.
    LineBufferFiles() { setenv("XDG_DATA_HOME", folder.path().toLocal8Bit().constData(), 1); }
    QTemporaryDir folder;
};

TEST_F(LineBufferFiles, ScoreLineIsSavedWithCrLfIntoTheDriveFolder) {
    TLineBuffer buffer;
    buffer.Add("0 x");
    buffer.SaveToFile("c:\\zimbril.add");
    const auto path = folder.path().toStdString() + "/zimbril-knocking/c/zimbril.add";
    EXPECT_EQ(platform::MapFileName("c:\\zimbril.add").string(), path);
    EXPECT_EQ(platform::ReadFileBytes("c:\\zimbril.add"), std::string("0 x\r\n"));
}

TEST_F(LineBufferFiles, LoadKeepsEachLineWhole) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"5 a\r\n", {"5 a"}},
        {"5 a\r\n7 b", {"5 a", "7 b"}},
        {"5 a\r\n\r\n7 b\r\n", {"5 a", "", "7 b"}},
        {"5 a\n7 b\n", {"5 a", "7 b"}},
        // Servers that convert line ends send CR CR LF for a stored CR LF.
        {"5 a\r\r\n7 b\r\r\r\n\r\r\n", {"5 a", "7 b", ""}},
        {"5 a\r", {"5 a"}},
        {"1 a\rb\r\n", {"1 a\rb"}}, // a CR inside a line stays
        {std::string(600, 'w') + "\r\n", {std::string(600, 'w')}},
    };
    // A line ends at an LF after any run of CRs, and a final terminator adds no empty line. An
    // unterminated tail is kept, losing only a last lone CR: "5 a\r" gives "5 a".
    for (const Case& c : cases) {
        platform::WriteFileBytes("c:\\zimbril.tmp", c.bytes);
        TLineBuffer buffer;
        buffer.Add("old");
        buffer.LoadFromFile("c:\\zimbril.tmp");
        EXPECT_EQ(Lines(buffer), c.lines) << c.bytes;
    }
}

TEST_F(LineBufferFiles, MissingOrUncreatableFilesRaiseTheFileErrors) {
    TLineBuffer buffer;
    try {
        buffer.LoadFromFile("c:\\nothing.tmp");
        FAIL() << "no error";
    } catch (const EFileError& error) {
        EXPECT_STREQ(error.what(), "Datei c:\\nothing.tmp kann nicht geöffnet werden");
    }
    try {
        // /proc/no does not exist and cannot be created, so opening the file for writing fails.
        buffer.SaveToFile("/proc/no/such/folder/file");
        FAIL() << "no error";
    } catch (const EFileError& error) {
        EXPECT_STREQ(error.what(), "Datei /proc/no/such/folder/file kann nicht erstellt werden");
    }
}
