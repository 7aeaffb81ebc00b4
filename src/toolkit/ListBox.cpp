#include "ListBox.h"

#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

SortedEntries::SortedEntries() {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

SortedEntries::Entry_ SortedEntries::Make(const QString& text) const {
    // Folded first: some locales' collators still tell case apart when asked not to.
    return {text, collator_.sortKey(text.toCaseFolded())};
}

void SortedEntries::Add(const QString& entry) {
    Entry_ made = Make(entry);
    auto place =
        std::upper_bound(entries_.begin(), entries_.end(), made,
                         [](const Entry_& a, const Entry_& b) { return a.key.compare(b.key) < 0; });
    const int row = static_cast<int>(place - entries_.begin());
    beginInsertRows({}, row, row);
    entries_.insert(place, std::move(made));
    endInsertRows();
}

namespace {
// Entries worked on between two calls of the caller's KeepGoing.
constexpr std::size_t StepSize = 32768;
} // namespace

bool SortedEntries::AddBatch(const QStringList& batch, const KeepGoing& keepGoing) {
    auto goOn = [&] { return !keepGoing || keepGoing(); };
    std::vector<Entry_> added;
    added.reserve(std::size_t(batch.size()));
    for (const QString& text : batch) {
        added.push_back(Make(text));
        if (added.size() % StepSize == 0 && !goOn())
            return false;
    }
    // The order is worked out on positions, which are cheap to move, in sorted runs that are
    // then merged pairwise: the same order as one stable sort.
    std::vector<std::uint32_t> order(added.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    auto before = [&](std::uint32_t a, std::uint32_t b) {
        return added[a].key.compare(added[b].key) < 0;
    };
    const auto at = [&](std::size_t i) { return order.begin() + std::ptrdiff_t(i); };
    for (std::size_t start = 0; start < order.size(); start += StepSize) {
        std::stable_sort(at(start), at(std::min(start + StepSize, order.size())), before);
        if (!goOn())
            return false;
    }
    for (std::size_t run = StepSize; run < order.size(); run *= 2) {
        for (std::size_t start = 0; start + run < order.size(); start += 2 * run)
            std::inplace_merge(at(start), at(start + run),
                               at(std::min(start + 2 * run, order.size())), before);
        if (!goOn())
            return false;
    }
    beginResetModel();
    const auto middle = entries_.size();
    entries_.reserve(middle + added.size());
    for (const std::uint32_t i : order)
        entries_.push_back(std::move(added[i]));
    // Entries already there stand before equal new ones, as one-by-one adding would put them.
    if (middle > 0)
        std::inplace_merge(
            entries_.begin(), entries_.begin() + std::ptrdiff_t(middle), entries_.end(),
            [](const Entry_& a, const Entry_& b) { return a.key.compare(b.key) < 0; });
    endResetModel();
    return true;
}

void SortedEntries::Clear() {
    beginResetModel();
    entries_.clear();
    endResetModel();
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
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setModel(&entries_);
}

void TListBox::SetTopIndex(int index) {
    if (Count() == 0)
        return;
    index = std::clamp(index, 0, Count() - 1);
    scrollTo(entries_.index(index), QAbstractItemView::PositionAtTop);
}

int TListBox::TopIndex() const {
    const QModelIndex top = indexAt(QPoint(2, 2));
    return top.isValid() ? top.row() : 0;
}
