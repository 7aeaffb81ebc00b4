#pragma once
// A sorted list box: entries stand in the platform's case-insensitive, locale-aware order, each
// added one after the entries it equals. Holds a million entries without stalling: a batch is
// sorted once, which gives the same order as adding its entries one by one.

#include <QAbstractListModel>
#include <QCollator>
#include <QListView>

#include <functional>
#include <vector>

class SortedEntries : public QAbstractListModel {
public:
    SortedEntries();

    // Called between the steps of a long batch; false abandons the batch.
    using KeepGoing = std::function<bool()>;

    void Add(const QString& entry);
    // Adds every entry, or none when `keepGoing` said stop; true when they were added.
    bool AddBatch(const QStringList& entries, const KeepGoing& keepGoing = {});
    void Clear();
    int Count() const { return static_cast<int>(entries_.size()); }
    const QString& Entry(int index) const { return entries_.at(std::size_t(index)).text; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    struct Entry_ {
        QString text;
        QCollatorSortKey key;
    };
    Entry_ Make(const QString& text) const;

    QCollator collator_;
    std::vector<Entry_> entries_;
};

class TListBox : public QListView {
public:
    TListBox(QWidget* parent, int left, int top, int width, int height, int itemHeight);

    void Add(const QString& entry) { entries_.Add(entry); }
    bool AddBatch(const QStringList& entries, const SortedEntries::KeepGoing& keepGoing = {}) {
        return entries_.AddBatch(entries, keepGoing);
    }
    void Clear() { entries_.Clear(); }
    int Count() const { return entries_.Count(); }
    QString Item(int index) const { return entries_.Entry(index); }

    // Scrolls so that the entry becomes the top line, as far as the list can scroll.
    void SetTopIndex(int index);
    int TopIndex() const;

private:
    SortedEntries entries_;
    int itemHeight_;
};
