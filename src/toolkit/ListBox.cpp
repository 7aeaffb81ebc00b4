#include "ListBox.h"

#include <QApplication>
#include <QScrollBar>
#include <QStyledItemDelegate>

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
    const int row = entry.isEmpty() ? int(empty_) : UpperBound(entry);
    beginInsertRows({}, row, row);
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
    std::vector<std::uint32_t>().swap(rows_);
    endResetModel();
}

QString SortedEntries::Entry(int index) const {
    if (index < 0 || index >= Count())
        throw std::out_of_range("list index " + std::to_string(index));
    if (std::size_t(index) < empty_)
        return text_({});
    return text_(lines_.Line(rows_[std::size_t(index) - empty_]));
}

int SortedEntries::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

QVariant SortedEntries::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= Count())
        return {};
    return Entry(index.row());
}

namespace {
class FixedHeightDelegate : public QStyledItemDelegate {
public:
    FixedHeightDelegate(QObject* parent, int height)
        : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};
} // namespace

TListBox::TListBox(QWidget* parent, int left, int top, int width, int height, int itemHeight)
    : QListView(parent), itemHeight_(itemHeight) {
    setGeometry(left, top, width, height);
    setUniformItemSizes(true);
    setItemDelegate(new FixedHeightDelegate(this, itemHeight));
    // Scrolling by whole rows is kept by hand (updateGeometries): the view's own per-row
    // scrolling walks every row at each layout's end, a long stall for millions of rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value % itemHeight_ != 0)
            verticalScrollBar()->setValue(value - value % itemHeight_);
    });
    // A long list is laid out in batches with the message loop running between them.
    setLayoutMode(QListView::Batched);
    setBatchSize(LayoutBatch);
    setModel(&entries_);
}

void TListBox::Clear() {
    entries_.Clear();
    pendingTop_ = -1;
    // The view keeps room for as many rows as it last laid out (8 bytes a row); its list
    // layout made anew gives that back.
    setViewMode(QListView::IconMode);
    setViewMode(QListView::ListMode);
}

void TListBox::SetTopIndex(int index) {
    if (Count() == 0)
        return;
    pendingTop_ = std::clamp(index, 0, Count() - 1);
    ScrollToPendingTop();
}

// An entry not laid out yet has no place to scroll to: the scroll waits for the layout's end.
void TListBox::ScrollToPendingTop() {
    if (pendingTop_ < 0 || pendingTop_ >= Count())
        return;
    const QModelIndex top = entries_.index(pendingTop_);
    if (!visualRect(top).isValid())
        return;
    pendingTop_ = -1;
    verticalScrollBar()->setValue(top.row() * itemHeight_);
}

int TListBox::VisibleRows() const {
    return std::max(1, viewport()->height() / itemHeight_);
}

// The list scrolls by rows, as far as its last row standing at the bottom of the whole rows
// that fit.
void TListBox::updateGeometries() {
    QListView::updateGeometries();
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(itemHeight_);
    bar->setPageStep(VisibleRows() * itemHeight_);
    bar->setRange(0, std::max(0, Count() - VisibleRows()) * itemHeight_);
    ScrollToPendingTop();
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
    const int row = std::min(entries_.LowerBound(typed_), Count() - 1);
    const QModelIndex found = entries_.index(row);
    selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect);
    scrollTo(found);
}

int TListBox::TopIndex() const {
    const QModelIndex top = indexAt(QPoint(2, 2));
    return top.isValid() ? top.row() : 0;
}
