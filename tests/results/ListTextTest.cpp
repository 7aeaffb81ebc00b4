#include "ListText.h"

#include <gtest/gtest.h>

#include <string>

TEST(ListEntryText, ReadsUtf8OrElseWindows1252AndShowsControlsAndBidiAsAMark) {
    const struct {
        std::string line;
        QString shown;
    } cases[] = {
        {"42 Ann", "42 Ann"},
        {"7 J\xC3\xBCrgen", QString::fromUtf8("7 Jürgen")},           // UTF-8
        {"7 J\xFCrgen", QString::fromUtf8("7 Jürgen")},               // Windows-1252
        {"3 \x80 \x93quoted\x94", QString::fromUtf8("3 € “quoted”")}, // its own high range
        {"3 \x81", QString::fromUtf8("3 \uFFFD")},                    // a byte it leaves open
        {std::string("1 a\0b", 5), QString::fromUtf8("1 a\uFFFDb")},  // NUL
        {"1 a\rb", QString::fromUtf8("1 a\uFFFDb")},                  // a lone CR
        {"1\ttab", "1\ttab"},
        // Characters that would hide or turn round what follows them in the list.
        {"1 a\x7F"
         "b",
         QString::fromUtf8("1 a\uFFFDb")}, // DEL
        {"1 a\xC2\x85"
         "b\xC2\x9B",
         QString::fromUtf8("1 a\uFFFDb\uFFFD")}, // C1 in UTF-8
        {"1 a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         QString::fromUtf8("1 a\uFFFDb\uFFFD")},
        {"9 \xE2\x80\xAE"
         "evil\xE2\x80\xAA\xE2\x80\xAC",
         QString::fromUtf8("9 \uFFFDevil\uFFFD\uFFFD")},
        {"9 \xE2\x81\xA6x\xE2\x81\xA9", QString::fromUtf8("9 \uFFFDx\uFFFD")}, // isolates
        {"9 \x85 \x9B", QString::fromUtf8("9 \u2026 \u203A")}, // as Windows-1252: letters
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListEntryText(c.line), c.shown) << c.line;
}

TEST(ListEntryText, VeryLongLineIsCutWithAnEllipsis) {
    const QString shown = ListEntryText(std::string(10'000'000, 'x'));
    EXPECT_EQ(shown.size(), MaxListEntryLength + 1);
    EXPECT_EQ(shown.back(), QChar(0x2026));
    // A cut through a UTF-8 letter still reads as UTF-8.
    std::string umlauts;
    for (int i = 0; i < 3000; ++i)
        umlauts += "\xC3\xBC";
    const QString cut = ListEntryText(umlauts);
    EXPECT_EQ(cut.left(3), QString::fromUtf8("üüü"));
    EXPECT_FALSE(cut.contains(QChar(0xFFFD)));
}
