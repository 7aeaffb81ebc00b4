/*
 * Checks the sorted list box and its order, ListOrder, under several locales. Entries added one by
 * one and as a batch must end in the same order, with numberless lines before numbered ones and
 * numbers compared by value however long. ListOrder has a quick byte comparison for plain lines
 * that may decline a pair but must match its full Compare whenever it answers. Other tests cover
 * long batches sorted in steps that a pause callback can abandon, text made only for rows that are
 * read or painted, scrolling to the end, type-ahead search, and selection by keys and clicks.
 */
#include "ListBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <random>
#include <thread>

// Failures show the entries as text.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Reads entries by index from 0 to Count() - 1, so the result holds the rows as they stand, top to
// bottom.
QStringList Items(const TListBox& list) {
    QStringList items;
    for (int i = 0; i < list.Count(); ++i)
        items << list.Item(i);
    return items;
}

// A list that holds `first`, after `entries` came one by one, or as one batch.
QStringList AfterOneByOne(const QString& first, const QStringList& entries) {
    // The 13 is the row height, since tests divide the viewport height by it to count visible
    // rows. `first` goes in alone, so the entries meet a list that is not empty.
    TListBox list(nullptr, 0, 0, 273, 169, 13);
    list.Add(first);
    for (const QString& entry : entries)
        list.Add(entry);
    return Items(list);
}

// Same start as AfterOneByOne, but the entries arrive in one AddBatch call, which must merge them
// with `first`.
QStringList AfterBatch(const QString& first, const QStringList& entries) {
    TListBox list(nullptr, 0, 0, 273, 169, 13);
    list.Add(first);
    list.AddBatch(entries);
    return Items(list);
}

// The player's locale for one test.
class PlayerLocale {
public:
    // QLocale::setDefault is global to the process, so the old default has to be put back when the
    // test is done with it.
    explicit PlayerLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~PlayerLocale() { QLocale::setDefault(before_); }

private:
    // Default-constructed as a member before the constructor body runs, so it captures the default
    // locale in force before setDefault replaces it.
    QLocale before_;
};

// Lines of a score list as they arrive, in a mixed order.
const QStringList ScoreLines = {"  999 Cheater",
                                "123456789012345678901234567890 Long",
                                "8 abc",
                                "155 Bob",
                                "21 Bob",
                                "0 Alice",
                                "Zoe",
                                QString::fromUtf8("Ärger"),
                                "",
                                "7 bob",
                                "7 BOB",
                                "10 Zoe",
                                "9 Zoe",
                                "007 x",
                                QString::fromUtf8("ärger"),
                                "7 Bob",
                                "Ann",
                                "Anna",
                                "  2 lead",
                                "2 J\u00fcrgen",
                                "2 Jurgen"};

} // namespace

// A player reads the list from its end: lines that start with no number come first, then the
// lines by their number's value (blanks before it change nothing); equal numbers, and lines
// without one, stand in the collator's order, letter case not counting, then as they came.
// Under a locale without a language the collator's order is the language-neutral one; a
// player's language orders its own letters.
TEST(SortedListBox, WordsFirstThenNumbersByValueThenTheLocalesOrder) {
    // The 30-digit number comes last, after 999, so values are compared beyond the range of any
    // built-in integer. The three case forms of "7 bob" keep their arrival order, as do Ärger and
    // ärger. "  2 lead" stays among the 2s despite its blanks, and "007 x" ties with the others on
    // value 7.
    const QStringList neutral = {"",
                                 "Ann",
                                 "Anna",
                                 QString::fromUtf8("Ärger"),
                                 QString::fromUtf8("ärger"),
                                 "Zoe",
                                 "0 Alice",
                                 "  2 lead",
                                 "2 Jurgen",
                                 "2 J\u00fcrgen",
                                 "7 bob",
                                 "7 BOB",
                                 "7 Bob",
                                 "007 x",
                                 "8 abc",
                                 "9 Zoe",
                                 "10 Zoe",
                                 "21 Bob",
                                 "155 Bob",
                                 "  999 Cheater",
                                 "123456789012345678901234567890 Long"};
    QStringList swedish = neutral; // Ä is a letter of its own after Z
    // Zoe moves from index 5 to index 3, ahead of Ärger and ärger, and every numbered line keeps
    // its place.
    swedish.move(swedish.indexOf("Zoe"), swedish.indexOf(QString::fromUtf8("Ärger")));
    const struct {
        QLocale locale;
        QStringList order;
    } cases[] = {
        {QLocale::c(), neutral},
        {QLocale(QLocale::German, QLocale::Germany), neutral},
        {QLocale(QLocale::Swedish, QLocale::Sweden), swedish},
    };
    // The locale is set before either list is made and restored when `player` goes out of scope at
    // the end of each iteration.
    for (const auto& c : cases) {
        const PlayerLocale player(c.locale);
        TListBox batch(nullptr, 0, 0, 273, 169, 13);
        batch.AddBatch(ScoreLines);
        EXPECT_EQ(Items(batch), c.order) << c.locale.name().toStdString();
        TListBox oneByOne(nullptr, 0, 0, 273, 169, 13);
        for (const QString& line : ScoreLines)
            oneByOne.Add(line);
        EXPECT_EQ(Items(oneByOne), c.order) << c.locale.name().toStdString();
    }
}

// The quick path for plain lines gives exactly the collator's order, wherever it is taken.
TEST(SortedListBox, QuickPathOrdersPlainLinesAsTheCollator) {
    // Edge cases for a byte-wise comparison: blank-only lines, leading zeros, numbers past 64
    // bits, signs and decimal marks, case pairs, punctuation, letter pairs some languages sort as
    // one letter (ch, aa, ll, dz, ny, cs), both forms of i, trailing blanks, and two long lines
    // that differ only in their last character.
    const std::vector<std::string> lines = {"",
                                            " ",
                                            "  ",
                                            "0",
                                            "00",
                                            "000",
                                            "1",
                                            "01",
                                            "9",
                                            "10",
                                            "010",
                                            "99",
                                            "100",
                                            "1000",
                                            "123456789012345678901234567890",
                                            "123456789012345678901234567891",
                                            "99999999999999999999",
                                            "0 x",
                                            "00 x",
                                            "1 x",
                                            "1x",
                                            "x1",
                                            "x01",
                                            "x10",
                                            "x9",
                                            "x 9",
                                            "x-9",
                                            "-1",
                                            "+1",
                                            "1.5",
                                            "1,5",
                                            "1.50",
                                            "a",
                                            "A",
                                            "b",
                                            "ab",
                                            "aB",
                                            "a b",
                                            "a-b",
                                            "a_b",
                                            "a'b",
                                            "a.b",
                                            "ab1",
                                            "ab 1",
                                            "~",
                                            "!",
                                            "?x",
                                            "#1",
                                            "$5",
                                            "@home",
                                            "[x]",
                                            "{x}",
                                            "(x)",
                                            "x/y",
                                            "x\\y",
                                            "x|y",
                                            "x^y",
                                            "x`y",
                                            "x=y",
                                            "x<y",
                                            "x>y",
                                            "x%",
                                            "x&y",
                                            "x*y",
                                            "x;y",
                                            "x:y",
                                            "\"x\"",
                                            "ch",
                                            "ci",
                                            "cz",
                                            "h",
                                            "aa",
                                            "az",
                                            "zz",
                                            "ij",
                                            "ll",
                                            "lz",
                                            "I",
                                            "i",
                                            "dz",
                                            "ny",
                                            "cs",
                                            "15 Cleo",
                                            "150 cleo",
                                            "15 cleo",
                                            "aab",
                                            "Aa",
                                            "aA",
                                            "AA",
                                            "aaa",
                                            "Ib",
                                            "ia",
                                            "  12 x",
                                            " 12 x",
                                            " 9",
                                            "9 ",
                                            "12 Max Mustermann the third of his name, a long line",
                                            "12 Max Mustermann the third of his name, a long linf"};
    const QLocale locales[] = {QLocale::c(),
                               QLocale(QLocale::English, QLocale::UnitedStates),
                               QLocale(QLocale::German, QLocale::Germany),
                               QLocale(QLocale::Swedish, QLocale::Sweden),
                               QLocale(QLocale::Turkish, QLocale::Turkey),
                               QLocale(QLocale::Danish, QLocale::Denmark),
                               QLocale(QLocale::Czech, QLocale::CzechRepublic),
                               QLocale(QLocale::Spanish, QLocale::Spain),
                               QLocale(QLocale::Hungarian, QLocale::Hungary)};
    for (const QLocale& locale : locales) {
        const PlayerLocale player(locale);
        // Made inside the loop after the locale is set, so each iteration checks the order under
        // that locale.
        const ListOrder order;
        // The locales a score list is measured under keep the quick path; where a letter
        // spans three characters it is off.
        const QLocale::Language language = locale.language();
        if (locale == QLocale::c() || language == QLocale::German || language == QLocale::English ||
            language == QLocale::Danish || language == QLocale::Swedish ||
            language == QLocale::Turkish) {
            EXPECT_TRUE(order.HasQuickPath()) << locale.name().toStdString();
        }
        if (language == QLocale::Hungarian) {
            EXPECT_FALSE(order.HasQuickPath());
        }
        for (const std::string& a : lines) {
            for (const std::string& b : lines) {
                // An empty optional means the quick path declines the pair, and only pairs it
                // answers are checked. Every ordered pair is tried, including each line against
                // itself.
                const std::optional<int> quick = order.QuickCompare(a, b);
                if (!quick)
                    continue;
                const int collated =
                    order.Compare(QString::fromStdString(a), QString::fromStdString(b));
                // Compare may return any negative or positive number, so it is reduced to -1, 0 or
                // 1 before it is matched against the quick result.
                EXPECT_EQ(*quick, collated < 0   ? -1
                                  : collated > 0 ? 1
                                                 : 0)
                    << locale.name().toStdString() << ": '" << a << "' against '" << b << "'";
            }
        }
    }
}

TEST(SortedListBox, ABatchSortsLikeAddingOneByOne) {
    QStringList entries;
    // Numbers 0 to 612 come in a scattered order, each three or four times over the 2000 entries,
    // paired in turn with six names, one of them empty, so many lines tie on their number.
    for (int i = 0; i < 2000; ++i) {
        const char* names[] = {"max", "MAX", "J\u00fcrgen", "Zo\u00eb", "zoe", ""};
        entries << QString("%1 %2").arg((i * 7919) % 613).arg(QString::fromUtf8(names[i % 6]));
    }
    EXPECT_EQ(AfterBatch("300 first", entries), AfterOneByOne("300 first", entries));
}

// The last line of a batch is one only the collator orders (not plain ASCII): the batch still
// sorts as one by one, also when its length fills the line flags' storage to the end.
TEST(SortedListBox, ABatchEndingInALineForTheCollatorSortsLikeAddingOneByOne) {
    // Batches of 63, 64 and 128 lines: one short of a multiple of 64, and exactly at one.
    for (const int count : {63, 64, 128}) {
        QStringList entries;
        // Numbers 0 to 16 repeat, all with the plain name max, so only the last line of each batch
        // needs the collator.
        for (int i = 0; i + 1 < count; ++i)
            entries << QString("%1 max").arg((i * 31) % 17);
        entries << QString::fromUtf8("5 J\u00fcrgen");
        EXPECT_EQ(AfterBatch("3 first", entries), AfterOneByOne("3 first", entries))
            << count << " lines";
    }
}

TEST(SortedListBox, ScrollsToTheLastEntryAsFarAsItCan) {
    TListBox list(nullptr, 0, 0, 273, 169, 13);
    // Called on an empty list, where it only has to go through without failing.
    list.SetTopIndex(0); // nothing to scroll
    for (int i = 0; i < 100; ++i)
        list.Add(QString("%1").arg(i, 3, 10, QChar('0')));
    list.show();
    list.SetTopIndex(list.Count() - 1);
    // Counts the whole rows the viewport shows, rounded down. Asking for the last entry as the top
    // leaves the top index at Count minus that, with the last entry on the bottom row: with 12
    // rows in view, the top index is 88.
    const int visibleRows = list.viewport()->height() / 13;
    EXPECT_EQ(list.TopIndex(), list.Count() - visibleRows);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// A batch large enough to be sorted in several runs and merged, plain lines and others mixed,
// keeps the order of one stable sort by the collator, and lets the screen breathe meanwhile.
TEST(SortedListBox, ALongBatchSortsInStepsToTheSameOrder) {
    QStringList entries;
    // 60000 entries with numbers 0 to 6130 and seven names, plain and non-ASCII mixed, enough for
    // the batch to be sorted in several runs.
    for (int i = 0; i < 60000; ++i) {
        const char* names[] = {"max", "MAX", "J\u00fcrgen", "\u00c4rger", "zoe", "Zo\u00eb", ""};
        entries << QString("%1 %2").arg((i * 7919) % 6131).arg(QString::fromUtf8(names[i % 7]));
    }
    const ListOrder order;
    QStringList expected = entries;
    // The expected order is one stable sort of the batch by the same comparison the list uses.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const QString& a, const QString& b) { return order.Compare(a, b) < 0; });
    TListBox list(nullptr, 0, 0, 273, 169, 13);
    list.Add("kept");
    // "kept" was in the list before the batch, and upper_bound places it after every batch entry
    // that compares equal to it.
    expected.insert(std::upper_bound(expected.begin(), expected.end(), QString("kept"),
                                     [&](const QString& a, const QString& b) {
                                         return order.Compare(a, b) < 0;
                                     }),
                    "kept");
    // The pause callback answers true each time, so every step runs and AddBatch reports the batch
    // as added.
    EXPECT_TRUE(list.AddBatch(entries, [] { return true; }));
    EXPECT_EQ(Items(list), expected);
}

TEST(SortedListBox, ABatchAbandonedBetweenStepsAddsNothing) {
    QStringList entries;
    // 300000 lines, each holding a non-ASCII letter, making the batch large enough to pause more
    // than once.
    for (int i = 0; i < 300000; ++i)
        entries << QString::number(i) + QString::fromUtf8(" J\u00fcrgen");
    TListBox list(nullptr, 0, 0, 273, 169, 13);
    list.Add("kept");
    int pauses = 0;
    // The callback answers true on its first call and false on its second, so the batch is
    // abandoned at the second pause. AddBatch then returns false and the list holds only what it
    // held before.
    EXPECT_FALSE(list.AddBatch(entries, [&] { return ++pauses < 2; }));
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(Items(list), QStringList{"kept"});
}

// A long list is laid out in batches and then shows its end; text is made only of the rows
// the view paints.
TEST(SortedListBox, ALongListEndsInViewAndOnlyPaintedRowsAreMadeText) {
    // Raw byte lines, moved whole into the list, which makes the shown text from them through
    // SetLineText.
    TextLines lines;
    for (int i = 0; i < 100000; ++i)
        lines.Add(std::to_string(i * 7 % 100000) + " player");
    TListBox list(nullptr, 0, 0, 273, 169, 13);
    int made = 0;
    // Counts every line turned into shown text; the conversion reads the stored bytes as Latin-1.
    list.SetLineText([&](std::string_view line) {
        ++made;
        return QString::fromLatin1(line.data(), qsizetype(line.size()));
    });
    ASSERT_TRUE(list.AddBatch(std::move(lines)));
    list.show();
    list.SetTopIndex(list.Count() - 1);
    const int visibleRows = list.viewport()->height() / 13;
    // Layout goes on through the event loop after AddBatch returns, so events are processed until
    // the top index settles at its final value, for at most 10000 rounds.
    for (int i = 0; i < 10000 && list.TopIndex() != list.Count() - visibleRows; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(list.TopIndex(), list.Count() - visibleRows);
    // repaint paints at once, so every row in view has been made text before the count is checked.
    // The limit of 200 is far below the 100000 lines.
    list.repaint();
    EXPECT_EQ(list.Item(list.Count() - 1), "99999 player");
    EXPECT_LT(made, 200);
}

// Turkish has two letters i: dotless ı with its capital I, dotted i with its capital İ; other
// languages take I as the capital of i.
TEST(SortedListBox, LetterCaseFollowsTheLocalesCaseRules) {
    const QStringList lines = {QString::fromUtf8("ia"), QString::fromUtf8("Ib"),
                               QString::fromUtf8("ıc"), QString::fromUtf8("İd"),
                               QString::fromUtf8("ie"), QString::fromUtf8("If")};
    const struct {
        QLocale locale;
        QStringList order;
    } cases[] = {
        {QLocale(QLocale::Turkish, QLocale::Turkey),
         {"Ib", QString::fromUtf8("ıc"), "If", "ia", QString::fromUtf8("İd"), "ie"}},
        {QLocale(QLocale::English, QLocale::UnitedStates),
         {"ia", "Ib", QString::fromUtf8("İd"), "ie", "If", QString::fromUtf8("ıc")}},
    };
    for (const auto& c : cases) {
        const PlayerLocale player(c.locale);
        TListBox list(nullptr, 0, 0, 273, 169, 13);
        list.AddBatch(lines);
        EXPECT_EQ(Items(list), c.order) << c.locale.name().toStdString();
    }
}

// Lines made of the pieces a score list has (numbers with and without leading zeros and blanks,
// names in both cases, letters some languages pair up, punctuation), in every locale: the quick
// path, where taken, orders them as the collator and the number rule do.
TEST(SortedListBox, QuickPathAgreesWithTheCollatorOnGeneratedLines) {
    // Pieces whose joins make leading zeros and blanks, digits running into letters, case pairs,
    // the pair c h that some languages read as one letter, and punctuation.
    const char* pieces[] = {" ", "  ", "0",  "00", "7",  "12", "0012", "99", "100",
                            "a", "A",  "aa", "Aa", "ch", "CH", "c",    "h",  "I",
                            "i", "z",  "Z",  "-",  ".",  "_",  "x9"};
    // The seed is fixed, so every run builds the same 400 lines. Each line has one to five pieces,
    // since n starts at 0 to 4 and counts down to 0 inclusive.
    std::mt19937 random(2411);
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
        std::string line;
        for (int n = int(random() % 5); n >= 0; --n)
            line += pieces[random() % std::size(pieces)];
        lines.push_back(line);
    }
    const QLocale locales[] = {QLocale::c(),
                               QLocale(QLocale::German, QLocale::Germany),
                               QLocale(QLocale::Danish, QLocale::Denmark),
                               QLocale(QLocale::Swedish, QLocale::Sweden),
                               QLocale(QLocale::Turkish, QLocale::Turkey),
                               QLocale(QLocale::Czech, QLocale::CzechRepublic),
                               QLocale(QLocale::Croatian, QLocale::Croatia),
                               QLocale(QLocale::Lithuanian, QLocale::Lithuania)};
    for (const QLocale& locale : locales) {
        const PlayerLocale player(locale);
        const ListOrder order;
        int compared = 0;
        for (const std::string& a : lines) {
            for (const std::string& b : lines) {
                const std::optional<int> quick = order.QuickCompare(a, b);
                if (!quick)
                    continue;
                ++compared;
                const int rule =
                    order.Compare(QString::fromStdString(a), QString::fromStdString(b));
                ASSERT_EQ(*quick, rule < 0   ? -1
                                  : rule > 0 ? 1
                                             : 0)
                    << locale.name().toStdString() << ": '" << a << "' against '" << b << "'";
            }
        }
        // With a quick path, no pair may be declined: 400 lines give 160000 ordered pairs, and
        // every one of them must be answered.
        if (order.HasQuickPath()) {
            EXPECT_EQ(compared, int(lines.size() * lines.size())) << locale.name().toStdString();
        }
    }
}

// A key typed in a list goes to where its text stands in the list's order, found without
// reading every entry; keys typed in a row make one text.
TEST(SortedListBox, TypedKeysGoToWhereTheirTextStands) {
    TextLines lines;
    for (int i = 0; i < 1000; ++i)
        lines.Add(std::to_string(i) + " player");
    // The names sort before every numbered line, so the list reads anna, bea, Bob, Cleo, then 0
    // player to 999 player by value.
    for (const char* name : {"Bob", "bea", "Cleo", "anna"})
        lines.Add(name);
    TListBox list(nullptr, 0, 0, 273, 169, 13);
    int made = 0;
    list.SetLineText([&](std::string_view line) {
        ++made;
        return QString::fromLatin1(line.data(), qsizetype(line.size()));
    });
    ASSERT_TRUE(list.AddBatch(std::move(lines)));
    list.show();
    const struct {
        QStringList keys;
        QString entry;
    } cases[] = {
        {{"b"}, "bea"},
        {{"b", "o"}, "Bob"},
        {{"C"}, "Cleo"},
        {{"4", "2"}, "42 player"},
        {{"9", "9", "9"}, "999 player"},
        {{"z"}, "0 player"}, // after the last name: where "z" would stand
    };
    for (const auto& c : cases) {
        // Waiting longer than the keyboard input interval makes the first key of each case start a
        // new search rather than extend the last one.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(QApplication::keyboardInputInterval() + 50));
        made = 0;
        // Keys of one case come back to back within the interval, so 4 then 2 searches for "42".
        for (const QString& key : c.keys)
            list.keyboardSearch(key);
        EXPECT_EQ(list.Item(list.currentIndex().row()), c.entry) << c.keys.join("").toStdString();
        // Far fewer than the 1004 entries are made text, because the search finds its place
        // without converting every line.
        EXPECT_LT(made, 100);
    }
}

// The view answers keys and clicks as a list box does: a row a click lands on is selected,
// arrows and End move the selection, and the list follows it.
TEST(SortedListBox, KeysAndClicksSelectRows) {
    TListBox list(nullptr, 0, 0, 273, 169, 13);
    for (int i = 0; i < 100; ++i)
        list.Add(QString("%1 player").arg(i));
    list.show();
    list.setFocus();
    const auto press = [&](Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&list, &event);
    };
    // Pixel 31 lies in the third 13-pixel row, which spans 26 to 38, so the click lands on row 2.
    const QPoint third(5, 2 * 13 + 5);
    QMouseEvent click(QEvent::MouseButtonPress, third, list.viewport()->mapToGlobal(third),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &click);
    EXPECT_EQ(list.currentIndex().row(), 2);
    press(Qt::Key_Down);
    EXPECT_EQ(list.Item(list.currentIndex().row()), "3 player");
    press(Qt::Key_End);
    EXPECT_EQ(list.currentIndex().row(), 99);
    // End moves to row 99 and scrolls so that it stands on the bottom row, leaving the top at 100
    // minus the rows shown.
    EXPECT_EQ(list.TopIndex(), 100 - list.viewport()->height() / 13);
    EXPECT_TRUE(list.selectionModel()->isSelected(list.currentIndex()));
}
