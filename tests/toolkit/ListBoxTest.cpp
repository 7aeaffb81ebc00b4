#include "ListBox.h"

#include <gtest/gtest.h>

namespace {
QStringList Items(const TListBox& list) {
    QStringList items;
    for (int i = 0; i < list.Count(); ++i)
        items << list.Item(i);
    return items;
}
} // namespace

TEST(SortedListBox, ScoresSortAsTextAndLetterCaseDoesNotCount) {
    TListBox list(nullptr, 0, 0, 273, 169, 13);
    for (const char* entry : {"9 Anna", "100 Bert", "20 Cleo", "", "7 bob", "7 BOB", "7 Bob"})
        list.Add(entry);
    // Equal entries stand in the order they came.
    EXPECT_EQ(Items(list),
              (QStringList{"", "100 Bert", "20 Cleo", "7 bob", "7 BOB", "7 Bob", "9 Anna"}));
}

TEST(SortedListBox, ABatchSortsLikeAddingOneByOne) {
    QStringList entries;
    for (int i = 0; i < 2000; ++i)
        entries << QString("%1 %2").arg((i * 7919) % 613).arg(i % 3 ? "max" : "MAX");
    TListBox oneByOne(nullptr, 0, 0, 273, 169, 13);
    TListBox batch(nullptr, 0, 0, 273, 169, 13);
    oneByOne.Add("300 first");
    batch.Add("300 first");
    for (const QString& entry : entries)
        oneByOne.Add(entry);
    batch.AddBatch(entries);
    EXPECT_EQ(Items(batch), Items(oneByOne));
}

TEST(SortedListBox, ScrollsToTheLastEntryAsFarAsItCan) {
    TListBox list(nullptr, 0, 0, 273, 169, 13);
    list.SetTopIndex(0); // nothing to scroll
    for (int i = 0; i < 100; ++i)
        list.Add(QString("%1").arg(i, 3, 10, QChar('0')));
    list.show();
    list.SetTopIndex(list.Count() - 1);
    const int visibleRows = list.viewport()->height() / 13;
    EXPECT_EQ(list.TopIndex(), list.Count() - visibleRows);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// A batch large enough to be sorted in several runs and merged keeps the order of one stable
// sort, and lets the screen breathe between its steps.
TEST(SortedListBox, ALongBatchSortsInStepsToTheSameOrder) {
    QStringList entries;
    for (int i = 0; i < 150000; ++i)
        entries << QString("%1 %2").arg((i * 7919) % 6131).arg(i % 3 ? "max" : "MAX");
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QStringList expected = entries;
    std::stable_sort(expected.begin(), expected.end(), [&](const QString& a, const QString& b) {
        return collator.compare(a.toCaseFolded(), b.toCaseFolded()) < 0;
    });
    TListBox list(nullptr, 0, 0, 273, 169, 13);
    int pauses = 0;
    EXPECT_TRUE(list.AddBatch(entries, [&] { return ++pauses > 0; }));
    EXPECT_GE(pauses, 5);
    EXPECT_EQ(Items(list), expected);
}

TEST(SortedListBox, ABatchAbandonedBetweenStepsAddsNothing) {
    QStringList entries;
    for (int i = 0; i < 100000; ++i)
        entries << QString::number(i);
    TListBox list(nullptr, 0, 0, 273, 169, 13);
    list.Add("kept");
    int pauses = 0;
    EXPECT_FALSE(list.AddBatch(entries, [&] { return ++pauses < 4; }));
    EXPECT_EQ(Items(list), QStringList{"kept"});
}
