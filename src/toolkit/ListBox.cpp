#include "ListBox.h"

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

void SortedEntries::Add(const QString& entry) {
    std::size_t low = 0, high = lines_.Count();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (order_.Compare(entry, text_(lines_.Line(middle))) < 0)
            high = middle;
        else
            low = middle + 1;
    }
    const int row = static_cast<int>(low);
    beginInsertRows({}, row, row);
    lines_.Insert(low, entry.toUtf8().toStdString());
    endInsertRows();
}

bool SortedEntries::AddBatch(const QStringList& entries, const KeepGoing& keepGoing) {
    TextLines lines;
    for (const QString& entry : entries)
        lines.Add(entry.toUtf8().toStdString());
    return AddBatch(std::move(lines), keepGoing);
}

bool SortedEntries::AddBatch(TextLines batch, const KeepGoing& keepGoing) {
    Breather breathe(keepGoing);
    // Entries already there come first, so that they stand before equal new ones, as adding
    // one by one would put them.
    if (!lines_.Empty()) {
        TextLines both;
        both.Reserve(lines_.ByteCount() + batch.ByteCount(), lines_.Count() + batch.Count());
        for (const TextLines* part : {&lines_, &batch}) {
            for (std::size_t i = 0; i < part->Count(); ++i)
                both.Add(part->Line(i));
        }
        batch = std::move(both);
    }
    auto order = order_.Sort(batch, text_, breathe);
    if (!order)
        return false;
    TextLines sorted;
    sorted.Reserve(batch.ByteCount(), batch.Count());
    for (std::size_t i = 0; i < order->size(); ++i) {
        sorted.Add(batch.Line((*order)[i]));
        if (i % 65536 == 0 && !breathe())
            return false;
    }
    // Giving back hundreds of megabytes takes its time too.
    order.reset();
    if (!breathe())
        return false;
    batch.Clear();
    if (!breathe())
        return false;
    beginResetModel();
    lines_ = std::move(sorted);
    endResetModel();
    return true;
}

void SortedEntries::Clear() {
    beginResetModel();
    lines_.Clear();
    endResetModel();
}

QString SortedEntries::Entry(int index) const {
    if (index < 0 || index >= Count())
        throw std::out_of_range("list index " + std::to_string(index));
    return text_(lines_.Line(std::size_t(index)));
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

int TListBox::TopIndex() const {
    const QModelIndex top = indexAt(QPoint(2, 2));
    return top.isValid() ? top.row() : 0;
}
