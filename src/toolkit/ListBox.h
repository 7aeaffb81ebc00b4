#pragma once
// A sorted list box: entries stand in the list's order (ListOrder), each added one after the
// entries it equals. Holds millions of lines lean: their bytes in one buffer in the order they
// came, and for each row the line it shows (empty lines, which stand first, only counted),
// made into text only for the rows the view paints. A batch is sorted once, which gives the
// same order as adding its entries one by one, in steps that let the screen breathe.

#include "ListOrder.h"
#include "Steps.h"
#include "TextLines.h"

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QElapsedTimer>

class SortedEntries : public QAbstractListModel {
public:
    SortedEntries();

    // How the entries' bytes read as text (UTF-8 unless set); plain ASCII lines of up to 255
    // characters must read as themselves.
    void SetLineText(ListOrder::LineText text) { text_ = std::move(text); }

    void Add(const QString& entry);
    // Adds every line, or none when `keepGoing` said stop; true when they were added.
    bool AddBatch(TextLines lines, const KeepGoing& keepGoing = {});
    bool AddBatch(const QStringList& entries, const KeepGoing& keepGoing = {});
    void Clear();
    int Count() const { return static_cast<int>(empty_ + rows_.size()); }
    // Raises std::out_of_range for an index past the entries.
    QString Entry(int index) const;
    // The first entry that does not stand before `text`; Count() when all do.
    int LowerBound(const QString& text) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // The row after the last entry that does not stand after `text`.
    int UpperBound(const QString& text) const;

    ListOrder order_;
    ListOrder::LineText text_;
    TextLines lines_;
    std::size_t empty_ = 0;
    std::vector<std::uint32_t> rows_;
};

// The list box's view: rows of one height, scrolled by whole rows, painted only where in view;
// nothing is laid out or kept for each row, so millions of rows cost nothing beside the
// entries.
class TListBox : public QAbstractItemView {
public:
    TListBox(QWidget* parent, int left, int top, int width, int height, int itemHeight);

    void SetLineText(ListOrder::LineText text) { entries_.SetLineText(std::move(text)); }
    void Add(const QString& entry) { entries_.Add(entry); }
    bool AddBatch(TextLines lines, const KeepGoing& keepGoing = {}) {
        return entries_.AddBatch(std::move(lines), keepGoing);
    }
    bool AddBatch(const QStringList& entries, const KeepGoing& keepGoing = {}) {
        return entries_.AddBatch(entries, keepGoing);
    }
    void Clear();
    int Count() const { return entries_.Count(); }
    QString Item(int index) const { return entries_.Entry(index); }

    // Scrolls so that the entry becomes the top line, as far as the list can scroll.
    void SetTopIndex(int index);
    int TopIndex() const;

    // Keys typed in a row go to the entry where their text stands in the list's order.
    void keyboardSearch(const QString& search) override;

    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void reset() override;

protected:
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void scrollContentsBy(int dx, int dy) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    int VisibleRows() const;

    SortedEntries entries_;
    int itemHeight_;
    QString typed_;
    QElapsedTimer sinceTyped_;
};
