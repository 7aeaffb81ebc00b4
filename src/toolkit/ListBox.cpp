/*
 * Implements the sorted model and its view. SortedEntries keeps each entry's bytes in lines_ in
 * the order they arrive and counts empty entries in empty_; those are rows 0 to empty_-1. rows_
 * holds, in sorted order, the line index of each later row. TListBox scrolls, hit-tests and paints
 * by arithmetic on TopIndex and itemHeight_ alone, and refreshes its scroll range whenever the
 * model resets or grows.
 */
#include "ListBox.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

SortedEntries::SortedEntries()
    : text_([](std::string_view line) {
          return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
      }) {}

// An entry goes in after the entries it equals; the text of an entry is what the order sees.
int SortedEntries::UpperBound(const QString& text) const {
    int low = 0, high = Count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (order_.Compare(text, Entry(middle)) < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

int SortedEntries::LowerBound(const QString& text) const {
    int low = 0, high = Count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (order_.Compare(Entry(middle), text) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void SortedEntries::Add(const QString& entry) {
    // An empty entry goes after the empties already there. With empty_ = 2 and UpperBound giving
    // 4, the new line's index goes in at rows_[2].
    const int row = entry.isEmpty() ? int(empty_) : UpperBound(entry);
    // Qt needs beginInsertRows before the model changes and endInsertRows after it. Between the
    // two, the rows are inconsistent.
    beginInsertRows({}, row, row);
    // Empty entries get a line too; only rows_ leaves them out.
    lines_.Add(entry.toUtf8().toStdString());
    if (entry.isEmpty()) {
        ++empty_;
    } else {
        rows_.insert(rows_.begin() + (row - std::ptrdiff_t(empty_)),
                     std::uint32_t(lines_.Count() - 1));
    }
    endInsertRows();
}

bool SortedEntries::AddBatch(const QStringList& entries, const KeepGoing& keepGoing) {
    TextLines lines;
    for (const QString& entry : entries)
        lines.Add(entry.toUtf8().toStdString());
    return AddBatch(std::move(lines), keepGoing);
}

// The lines are sorted where they lie, after the lines already there (so that those stand
// before equal new ones, as adding one by one would put them): the only copy of their bytes
// is the one handed over.
bool SortedEntries::AddBatch(TextLines batch, const KeepGoing& keepGoing) {
    Breather breathe(keepGoing);
    const std::size_t before = lines_.Count();
    if (before == 0) {
        lines_ = std::move(batch);
    } else {
        lines_.Reserve(lines_.ByteCount() + batch.ByteCount(), before + batch.Count());
        for (std::size_t i = 0; i < batch.Count(); ++i)
            lines_.Add(batch.Line(i));
        batch.Clear();
    }
    // Until the sort succeeds, the model is not reset, so the view keeps showing the old rows. A
    // stop throws away only the new lines.
    auto sorted = order_.Sort(lines_, text_, breathe);
    if (!sorted) {
        if (before == 0)
            lines_.Clear();
        else
            lines_.Truncate(before);
        return false;
    }
    beginResetModel();
    empty_ = sorted->emptyLines;
    rows_ = std::move(sorted->others);
    endResetModel();
    return true;
}

void SortedEntries::Clear() {
    beginResetModel();
    lines_.Clear();
    empty_ = 0;
    // Swapping with an empty vector also gives back the capacity of a large list.
    std::vector<std::uint32_t>().swap(rows_);
    endResetModel();
}

QString SortedEntries::Entry(int index) const {
    if (index < 0 || index >= Count())
        throw std::out_of_range("list index " + std::to_string(index));
    // Every row below empty_ is an empty entry, read through text_ like any other line.
    if (std::size_t(index) < empty_)
        return text_({});
    return text_(lines_.Line(rows_[std::size_t(index) - empty_]));
}

int SortedEntries::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

QVariant SortedEntries::data(const QModelIndex& index, int role) const {
    // Roles other than display, and rows past the end, get an empty QVariant.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= Count())
        return {};
    return Entry(index.row());
}

TListBox::TListBox(QWidget* parent, int left, int top, int width, int height, int itemHeight)
    : QAbstractItemView(parent), itemHeight_(itemHeight) {
    setGeometry(left, top, width, height);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setModel(&entries_);
}

void TListBox::Clear() {
    entries_.Clear();
}

void TListBox::SetTopIndex(int index) {
    verticalScrollBar()->setValue(index);
}

int TListBox::TopIndex() const {
    return verticalScrollBar()->value();
}

int TListBox::VisibleRows() const {
    // The result is at least 1, even when the viewport is shorter than a row. For example, a 100
    // px viewport with 16 px rows gives 6.
    return std::max(1, viewport()->height() / itemHeight_);
}

// The list scrolls by rows, as far as its last row standing at the bottom of the whole rows
// that fit: the scroll bar counts rows, so nothing is kept for each row.
void TListBox::updateGeometries() {
    QAbstractItemView::updateGeometries();
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(1);
    bar->setPageStep(VisibleRows());
    // With 10 entries and 6 visible rows, the bar runs from 0 to 4, so row 9 ends up on the bottom
    // line.
    bar->setRange(0, std::max(0, Count() - VisibleRows()));
}

void TListBox::reset() {
    QAbstractItemView::reset();
    // Rows are not laid out, so after a reset or an insertion only the scroll range and a repaint
    // need renewing.
    updateGeometries();
    viewport()->update();
}

void TListBox::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    viewport()->update();
}

void TListBox::scrollContentsBy(int, int) {
    // The deltas are ignored: painting reads TopIndex afresh, so the whole viewport is redrawn.
    viewport()->update();
}

QRect TListBox::visualRect(const QModelIndex& index) const {
    if (!index.isValid())
        return {};
    // Rows above the top get a negative y.
    return {0, (index.row() - TopIndex()) * itemHeight_, viewport()->width(), itemHeight_};
}

QModelIndex TListBox::indexAt(const QPoint& point) const {
    if (point.y() < 0)
        return {};
    // With 16 px rows and top row 4, a point at y = 35 hits row 4 + 2 = 6. Rows past the end give
    // an invalid index.
    const int row = TopIndex() + point.y() / itemHeight_;
    return row < Count() ? entries_.index(row) : QModelIndex();
}

void TListBox::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid())
        return;
    const int row = index.row(), top = TopIndex(), rows = VisibleRows();
    // EnsureVisible on a row already in view changes nothing. Targets below 0 or past the range
    // are clamped by the scroll bar.
    if (hint == PositionAtTop || (hint == EnsureVisible && row < top))
        SetTopIndex(row);
    else if (hint == PositionAtBottom || (hint == EnsureVisible && row >= top + rows))
        SetTopIndex(row - rows + 1);
    else if (hint == PositionAtCenter)
        SetTopIndex(row - rows / 2);
}

QModelIndex TListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    // With no current row, the start is just above the top row, so Down or Next lands on the first
    // visible row.
    const int row = currentIndex().isValid() ? currentIndex().row() : TopIndex() - 1;
    int to = row;
    switch (action) {
    case MoveUp:
    case MovePrevious:
        to = row - 1;
        break;
    case MoveDown:
    case MoveNext:
        to = row + 1;
        break;
    case MovePageUp:
        to = row - VisibleRows();
        break;
    case MovePageDown:
        to = row + VisibleRows();
        break;
    case MoveHome:
        to = 0;
        break;
    case MoveEnd:
        to = Count() - 1;
        break;
    default:
        break;
    }
    // For example, Page Up from row 3 with 6 visible rows gives -3, which is clamped to 0. An
    // empty list gives an invalid index.
    return Count() == 0 ? QModelIndex() : entries_.index(std::clamp(to, 0, Count() - 1));
}

int TListBox::horizontalOffset() const {
    // The horizontal bar is always off, so there is nothing to offset.
    return 0;
}

int TListBox::verticalOffset() const {
    return TopIndex() * itemHeight_;
}

bool TListBox::isIndexHidden(const QModelIndex&) const {
    return false;
}

void TListBox::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    const QModelIndex first = indexAt(rect.normalized().topLeft());
    const QModelIndex last = indexAt(rect.normalized().bottomLeft());
    if (first.isValid())
        selectionModel()->select(QItemSelection(first, last.isValid() ? last : first), command);
}

QRegion TListBox::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        const int top = std::max(range.top(), TopIndex());
        // The bottom bound includes the partly visible row below the whole ones.
        const int bottom = std::min(range.bottom(), TopIndex() + VisibleRows());
        if (top <= bottom)
            region += QRect(0, (top - TopIndex()) * itemHeight_, viewport()->width(),
                            (bottom - top + 1) * itemHeight_);
    }
    return region;
}

// Only the rows in view are painted, each by the item delegate, as a list view paints them.
void TListBox::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The +1 paints the partly visible row at the bottom.
    const int last = std::min(Count(), TopIndex() + VisibleRows() + 1);
    for (int row = TopIndex(); row < last; ++row) {
        const QModelIndex index = entries_.index(row);
        QStyleOptionViewItem item = option;
        item.rect = visualRect(index);
        if (selectionModel()->isSelected(index))
            item.state |= QStyle::State_Selected;
        if (index == currentIndex() && hasFocus())
            item.state |= QStyle::State_HasFocus;
        itemDelegate()->paint(&painter, item, index);
    }
}

// A key typed soon after the last one adds to the text looked for, as in the platform's lists;
// the entry is found by halving the sorted list, not by reading every entry.
void TListBox::keyboardSearch(const QString& search) {
    if (search.isEmpty() || Count() == 0)
        return;
    const bool more =
        sinceTyped_.isValid() && sinceTyped_.elapsed() < QApplication::keyboardInputInterval();
    typed_ = more ? typed_ + search : search;
    sinceTyped_.start();
    // LowerBound gives Count() when every entry stands before the typed text. Here that becomes
    // the last entry, so typing "zz" past all entries selects the last row.
    const int row = std::min(entries_.LowerBound(typed_), Count() - 1);
    const QModelIndex found = entries_.index(row);
    selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect);
    scrollTo(found);
}
