#include "ListOrder.h"

#include "SortInSteps.h"

#include <QLocale>

#include <algorithm>
#include <numeric>

namespace {

// Longer lines, and longer numbers, go to the collator: a line reader may cut long lines, and
// the collator splits very long numbers.
constexpr std::size_t QuickLineLength = 255;
constexpr std::size_t QuickNumberLength = 200;

// The player's locale, or where it names no language (C, POSIX, C.UTF-8), English, whose
// collation is the Unicode default order without changes.
QLocale CollationLocale() {
    const QLocale player;
    return player.language() == QLocale::C ? QLocale(QLocale::English) : player;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int CompareKeys(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// A plain line's quick key in a sort item: its first 16 bytes as two numbers, which compare
// as the bytes do (a shorter key's padding, 0, weighs less than any key byte).
struct QuickItem {
    std::uint64_t head, next;
    std::uint32_t line, length;
};

std::uint64_t BigEndian(std::string_view key, std::size_t from) {
    std::uint64_t value = 0;
    for (std::size_t i = from; i < from + 8; ++i)
        value = value << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return value;
}

} // namespace

ListOrder::ListOrder() {
    collator_.setLocale(CollationLocale());
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    collator_.setNumericMode(true);
    LearnWeights();
}

int ListOrder::Compare(const QString& a, const QString& b) const {
    // Folded first: some locales' collators still tell case apart when asked not to.
    return collator_.compare(a.toCaseFolded(), b.toCaseFolded());
}

// A key whose bytes compare as the collator compares the line: a weight for each character
// (upper case as lower case), and for each number its weight, its count of digits without
// leading zeros (plus one) and those digits. No key byte is 0.
bool ListOrder::QuickKey(std::string_view line, std::string& key) const {
    if (line.size() > QuickLineLength)
        return false;
    for (std::size_t i = 0; i < line.size();) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c >= weight_.size() || weight_[c] == 0)
            return false;
        key += static_cast<char>(weight_[c]);
        if (!IsDigit(line[i])) {
            ++i;
            continue;
        }
        while (i < line.size() && line[i] == '0')
            ++i;
        std::size_t end = i;
        while (end < line.size() && IsDigit(line[end]))
            ++end;
        if (end - i > QuickNumberLength)
            return false;
        key += static_cast<char>(end - i + 1);
        key += line.substr(i, end - i);
        i = end;
    }
    return true;
}

void ListOrder::LearnWeights() {
    const auto text = [](char c) { return QString(QChar(c)); };
    std::string characters;
    for (char c = ' '; c < 0x7F; ++c) {
        if (c < 'A' || c > 'Z')
            characters += c;
    }
    std::stable_sort(characters.begin(), characters.end(),
                     [&](char a, char b) { return collator_.compare(text(a), text(b)) < 0; });
    std::uint8_t weight = 0;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const char c = characters[i], before = i > 0 ? characters[i - 1] : 0;
        // The digits of a number weigh as one: the number's value decides after its weight.
        const bool sameNumber = i > 0 && IsDigit(c) && IsDigit(before);
        if (i == 0 || (!sameNumber && collator_.compare(text(before), text(c)) != 0))
            ++weight;
        weight_[static_cast<unsigned char>(c)] = weight;
    }
    for (char c = 'A'; c <= 'Z'; ++c)
        weight_[static_cast<unsigned char>(c)] = weight_[static_cast<unsigned char>(c - 'A' + 'a')];
    quick_ = WeightsAgreeWithCollator();
    if (!quick_)
        weight_.fill(0);
}

// Every line of up to two characters, and lines with numbers, in key order: each neighbour
// must stand to the next as the collator says.
bool ListOrder::WeightsAgreeWithCollator() const {
    std::vector<std::string> lines = {
        "0",    "00",  "000",   "1",    "01", "001", "9",   "09",  "10",  "010",  "99",  "100",
        "1000", "0a",  "00a",   "1a",   "a1", "a01", "a1b", "a10", "a9b", "a10a", "1 a", "10 a",
        "9 z",  "1-2", "12 34", "12 4", "a0", "a00", "",    "1.5", "1,5", "2 10", "2 9"};
    for (char a = ' '; a < 0x7F; ++a) {
        lines.emplace_back(1, a);
        for (char b = ' '; b < 0x7F; ++b) {
            if ((a < 'A' || a > 'Z') && (b < 'A' || b > 'Z'))
                lines.push_back({a, b});
        }
    }
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const std::string& line : lines) {
        std::string key;
        if (!QuickKey(line, key))
            return false;
        keyed.emplace_back(std::move(key), line);
    }
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t i = 1; i < keyed.size(); ++i) {
        const int quick = CompareKeys(keyed[i - 1].first, keyed[i].first);
        const int collated =
            Compare(QString::fromLatin1(keyed[i - 1].second), QString::fromLatin1(keyed[i].second));
        if (quick != (collated < 0 ? -1 : collated > 0 ? 1 : 0))
            return false;
    }
    return true;
}

std::optional<int> ListOrder::QuickCompare(std::string_view a, std::string_view b) const {
    std::string keyA, keyB;
    if (!quick_ || !QuickKey(a, keyA) || !QuickKey(b, keyB))
        return std::nullopt;
    return CompareKeys(keyA, keyB);
}

std::optional<std::vector<std::uint32_t>>
ListOrder::Sort(const TextLines& lines, const LineText& text, Breather& breathe) const {
    const std::size_t count = lines.Count();
    // Plain lines with a quick key, the empty ones apart (all equal, in their order), and
    // the lines the collator orders.
    // Room for every line in the small lists: only what is used is ever touched, and nothing
    // is copied on growing (a copy of a hundred megabytes is a long stall).
    std::vector<std::uint32_t> empty, slow;
    std::vector<QuickItem> quick;
    empty.reserve(count);
    slow.reserve(count);
    std::string key, other;
    for (std::size_t i = 0; i < count; ++i) {
        key.clear();
        const auto line = static_cast<std::uint32_t>(i);
        if (!quick_ || !QuickKey(lines.Line(i), key))
            slow.push_back(line);
        else if (key.empty())
            empty.push_back(line);
        else
            quick.push_back({BigEndian(key, 0), BigEndian(key, 8), line,
                             static_cast<std::uint32_t>(key.size())});
        if (i % ItemsPerLook == 0 && !breathe())
            return std::nullopt;
    }

    const auto quickLess = [&](const QuickItem& a, const QuickItem& b) {
        if (a.head != b.head)
            return a.head < b.head;
        if (a.next != b.next)
            return a.next < b.next;
        if (a.length > 16 || b.length > 16) {
            key.clear();
            other.clear();
            QuickKey(lines.Line(a.line), key);
            QuickKey(lines.Line(b.line), other);
            if (const int c = CompareKeys(key, other); c != 0)
                return c < 0;
        }
        return a.line < b.line;
    };
    if (!SortInSteps(quick, quickLess, breathe))
        return std::nullopt;
    std::vector<std::uint32_t> plain = std::move(empty);
    plain.reserve(plain.size() + quick.size());
    for (const QuickItem& item : quick)
        plain.push_back(item.line);
    std::vector<QuickItem>().swap(quick);

    std::vector<std::uint32_t> collated(slow.size());
    {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(slow.size());
        for (const std::uint32_t line : slow) {
            keys.push_back(collator_.sortKey(text(lines.Line(line)).toCaseFolded()));
            if (!breathe())
                return std::nullopt;
        }
        std::iota(collated.begin(), collated.end(), 0u);
        const auto keyLess = [&](std::uint32_t a, std::uint32_t b) {
            const int c = keys[a].compare(keys[b]);
            return c != 0 ? c < 0 : a < b;
        };
        if (!SortInSteps(collated, keyLess, breathe))
            return std::nullopt;
        for (std::uint32_t& at : collated)
            at = slow[at];
    }
    if (collated.empty())
        return plain;
    if (plain.empty())
        return collated;

    // Each collated line goes in after the plain lines before it, found by galloping from
    // where the last one went in.
    std::vector<std::uint32_t> order;
    order.reserve(count);
    QString plainText;
    const auto plainAt = [&](std::size_t p) -> QStringView {
        const std::string_view line = lines.Line(plain[p]);
        plainText.resize(qsizetype(line.size()));
        for (std::size_t i = 0; i < line.size(); ++i)
            plainText[qsizetype(i)] =
                QChar(line[i] >= 'A' && line[i] <= 'Z' ? line[i] + 32 : line[i]);
        return plainText;
    };
    std::size_t next = 0;
    for (const std::uint32_t line : collated) {
        const QString folded = text(lines.Line(line)).toCaseFolded();
        const auto standsAfter = [&](std::size_t p) {
            const int c = collator_.compare(plainAt(p), folded);
            return c > 0 || (c == 0 && plain[p] > line);
        };
        std::size_t low = next, high = next, step = 1;
        while (high < plain.size() && !standsAfter(high)) {
            low = high + 1;
            high += step;
            step *= 2;
        }
        high = std::min(high, plain.size());
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (standsAfter(middle))
                high = middle;
            else
                low = middle + 1;
        }
        order.insert(order.end(), plain.begin() + std::ptrdiff_t(next),
                     plain.begin() + std::ptrdiff_t(low));
        order.push_back(line);
        next = low;
        if (!breathe())
            return std::nullopt;
    }
    order.insert(order.end(), plain.begin() + std::ptrdiff_t(next), plain.end());
    return order;
}
