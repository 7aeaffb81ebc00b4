#include "ListOrder.h"

#include "SortInSteps.h"

#include <QLocale>

#include <unicode/ucol.h>
#include <unicode/uset.h>

#include <algorithm>
#include <cstring>

namespace {

// Longer lines, and longer numbers inside a line, go to the collator: a line reader may cut long
// lines, and the collator splits very long numbers.
constexpr std::size_t QuickLineLength = 255;
constexpr std::size_t QuickNumberLength = 200;

// The player's locale, or where it names no language (C, POSIX, C.UTF-8), English, whose
// collation is the Unicode default order without changes.
QLocale CollationLocale() {
    const QLocale player;
    return player.language() == QLocale::C ? QLocale(QLocale::English) : player;
}

bool IsDigit(char16_t c) {
    return c >= '0' && c <= '9';
}

bool IsBlank(char16_t c) {
    return c == ' ' || c == '\t';
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char16_t CodeOf(char c) {
    return static_cast<unsigned char>(c);
}

char16_t CodeOf(QChar c) {
    return c.unicode();
}

int Sign(int c) {
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Where a line's leading number stands: after its blanks, its first significant digit and its
// end; `end` is 0 for a line that starts with no number.
struct LeadingNumber {
    std::size_t digits = 0, end = 0;
    bool number = false;
};

template <class Text> LeadingNumber FindLeadingNumber(const Text& line) {
    LeadingNumber found;
    std::size_t i = 0;
    while (i < std::size_t(line.size()) && IsBlank(CodeOf(line[i])))
        ++i;
    if (i == std::size_t(line.size()) || !IsDigit(CodeOf(line[i])))
        return found;
    found.number = true;
    while (i < std::size_t(line.size()) && CodeOf(line[i]) == '0')
        ++i;
    found.digits = i;
    while (i < std::size_t(line.size()) && IsDigit(CodeOf(line[i])))
        ++i;
    found.end = i;
    return found;
}

// The rule's part of a key, bytes that compare as the rule does and none of them 0: 1 for a
// line without a leading number; 2 for one with, then the count of the number's digits
// (leading zeros left out), then the digits two to a byte.
template <class Text> void AppendRulePrefix(const Text& line, std::string& key) {
    const LeadingNumber lead = FindLeadingNumber(line);
    if (!lead.number) {
        key += '\x01';
        return;
    }
    key += '\x02';
    const std::size_t count = lead.end - lead.digits;
    if (count < 0x7F) {
        key += char(count + 1);
    } else {
        const std::size_t shown = std::min<std::size_t>(count, (1u << 21) - 1);
        key += '\xF0';
        for (const int shift : {14, 7, 0})
            key += char(0x80 | (shown >> shift & 0x7F));
    }
    const auto digit = [&](std::size_t i) { return CodeOf(line[i]) - '0' + 1; };
    for (std::size_t i = lead.digits; i < lead.end; i += 2)
        key += char(digit(i) << 4 | (i + 1 < lead.end ? digit(i + 1) : 0));
}

template <class Text> std::string RulePrefix(const Text& line) {
    std::string prefix;
    AppendRulePrefix(line, prefix);
    return prefix;
}

std::uint64_t BigEndian(std::string_view key, std::size_t from) {
    std::uint64_t value = 0;
    for (std::size_t i = from; i < from + 8; ++i)
        value = value << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return value;
}

} // namespace

void ListOrder::CloseCollator::operator()(UCollator* collator) const {
    ucol_close(collator);
}

// A plain line's place in a sort: the first 16 bytes of its key, which compare as the bytes do
// (a shorter key's padding, 0, weighs less than any key byte). A score line's key mostly fits.
#pragma pack(push, 4)
struct ListOrder::QuickItem {
    std::uint64_t head, next;
    std::uint32_t line;
};
#pragma pack(pop)

// The collator as the platform's sorted list box uses it: case not counting (the secondary
// strength leaves out the locale's own case differences only), digits by value, blanks and
// punctuation counting.
ListOrder::ListOrder() {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(ucol_open(CollationLocale().name().toUtf8().constData(), &status));
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        collator_.reset(ucol_open("", &status));
    }
    ucol_setAttribute(collator_.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    ucol_setAttribute(collator_.get(), UCOL_STRENGTH, UCOL_SECONDARY, &status);
    ucol_setAttribute(collator_.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setAttribute(collator_.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    LearnWeights();
}

ListOrder::~ListOrder() = default;

int ListOrder::CollatorCompare(const QString& a, const QString& b) const {
    return Sign(ucol_strcoll(collator_.get(), reinterpret_cast<const UChar*>(a.utf16()),
                             int32_t(a.size()), reinterpret_cast<const UChar*>(b.utf16()),
                             int32_t(b.size())));
}

int ListOrder::Compare(const QString& a, const QString& b) const {
    if (const int c = RulePrefix(a).compare(RulePrefix(b)); c != 0)
        return Sign(c);
    return CollatorCompare(a, b);
}

// A key whose bytes compare as the collator compares the line: a weight for each character or
// pair of characters that is one letter, and for each number its weight, its count of digits
// without leading zeros (plus one) and those digits. No key byte is 0.
bool ListOrder::QuickKey(std::string_view line, std::string& key) const {
    for (std::size_t i = 0; i < line.size();) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c >= weight_.size() || weight_[c] == 0)
            return false;
        if (startsPair_[c] && i + 1 < line.size()) {
            const auto d = static_cast<unsigned char>(line[i + 1]);
            if (d < 128 && pairWeight_[c * 128 + d] != 0) {
                key += static_cast<char>(pairWeight_[c * 128 + d]);
                i += 2;
                continue;
            }
        }
        key += static_cast<char>(weight_[c]);
        if (!IsDigit(char16_t(c))) {
            ++i;
            continue;
        }
        while (i < line.size() && line[i] == '0')
            ++i;
        std::size_t end = i;
        while (end < line.size() && IsDigit(CodeOf(line[end])))
            ++end;
        if (end - i > QuickNumberLength)
            return false;
        key += static_cast<char>(end - i + 1);
        key += line.substr(i, end - i);
        i = end;
    }
    return true;
}

// The whole order's key of a plain line: the rule's part, then the collator's. Where the rule
// has placed a leading number, lines of the same number meet in the collator's part only with
// the same value there, so the number itself is left out of it: only its blanks and its
// weight stay, which keeps the key short.
bool ListOrder::FullQuickKey(std::string_view line, std::string& key) const {
    if (line.size() > QuickLineLength)
        return false;
    const LeadingNumber lead = FindLeadingNumber(line);
    AppendRulePrefix(line, key);
    if (!lead.number)
        return QuickKey(line, key);
    std::size_t blanks = 0;
    while (line[blanks] == ' ')
        ++blanks;
    if (!QuickKey(line.substr(0, blanks), key))
        return false;
    key += static_cast<char>(weight_['0']);
    return QuickKey(line.substr(lead.end), key);
}

void ListOrder::LearnWeights() {
    // The locale's letters of more than one plain character.
    std::vector<std::string> pairs;
    bool coverable = true;
    {
        UErrorCode status = U_ZERO_ERROR;
        USet* contractions = uset_openEmpty();
        ucol_getContractionsAndExpansions(collator_.get(), contractions, nullptr, false, &status);
        for (int32_t i = 0; U_SUCCESS(status) && i < uset_getItemCount(contractions); ++i) {
            UChar32 first = 0, last = 0;
            std::array<UChar, 16> text{};
            UErrorCode itemStatus = U_ZERO_ERROR;
            const int32_t length = uset_getItem(contractions, i, &first, &last, text.data(),
                                                int32_t(text.size()), &itemStatus);
            if (length <= 0 || U_FAILURE(itemStatus) ||
                !std::all_of(text.begin(), text.begin() + length,
                             [](UChar c) { return c >= 0x20 && c < 0x7F; }))
                continue;
            std::string pair(text.begin(), text.begin() + length);
            if (length != 2 || !std::all_of(pair.begin(), pair.end(), IsLetter))
                coverable = false;
            pairs.push_back(std::move(pair));
        }
        uset_close(contractions);
        coverable = coverable && U_SUCCESS(status);
    }
    if (!coverable)
        return;

    const auto compare = [&](std::string_view a, std::string_view b) {
        UErrorCode status = U_ZERO_ERROR;
        return Sign(ucol_strcollUTF8(collator_.get(), a.data(), int32_t(a.size()), b.data(),
                                     int32_t(b.size()), &status));
    };
    std::vector<std::string> units = pairs;
    for (char c = ' '; c < 0x7F; ++c)
        units.emplace_back(1, c);
    std::stable_sort(units.begin(), units.end(),
                     [&](const std::string& a, const std::string& b) { return compare(a, b) < 0; });
    pairWeight_.assign(128 * 128, 0);
    std::uint8_t weight = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::string &unit = units[i], before = i > 0 ? units[i - 1] : std::string();
        // The digits of a number weigh as one: the number's value decides after its weight.
        const bool sameNumber = unit.size() == 1 && before.size() == 1 &&
                                IsDigit(CodeOf(unit[0])) && IsDigit(CodeOf(before[0]));
        if (i == 0 || (!sameNumber && compare(before, unit) != 0))
            ++weight;
        const auto first = static_cast<unsigned char>(unit[0]);
        if (unit.size() == 1) {
            weight_[first] = weight;
        } else {
            pairWeight_[first * 128 + static_cast<unsigned char>(unit[1])] = weight;
            startsPair_[first] = true;
        }
    }
    quick_ = WeightsAgreeWithCollator(pairs);
    if (!quick_) {
        weight_.fill(0);
        startsPair_.fill(false);
    }
}

// Every line of up to two characters, lines with numbers, and every letter of two characters
// between others, in key order: each neighbour must stand to the next as the collator says.
bool ListOrder::WeightsAgreeWithCollator(const std::vector<std::string>& pairs) const {
    std::vector<std::string> lines = {
        "0",    "00",  "000",   "1",    "01", "001", "9",   "09",  "10",  "010",  "99",  "100",
        "1000", "0a",  "00a",   "1a",   "a1", "a01", "a1b", "a10", "a9b", "a10a", "1 a", "10 a",
        "9 z",  "1-2", "12 34", "12 4", "a0", "a00", "",    "1.5", "1,5", "2 10", "2 9"};
    for (char a = ' '; a < 0x7F; ++a) {
        lines.emplace_back(1, a);
        for (char b = ' '; b < 0x7F; ++b)
            lines.push_back({a, b});
        for (const std::string& pair : pairs) {
            lines.push_back(pair + a);
            lines.push_back(a + pair);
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
        const int quick = Sign(keyed[i - 1].first.compare(keyed[i].first));
        const std::string &a = keyed[i - 1].second, &b = keyed[i].second;
        UErrorCode status = U_ZERO_ERROR;
        const int collated = Sign(ucol_strcollUTF8(collator_.get(), a.data(), int32_t(a.size()),
                                                   b.data(), int32_t(b.size()), &status));
        if (quick != collated)
            return false;
    }
    return true;
}

std::optional<int> ListOrder::QuickCompare(std::string_view a, std::string_view b) const {
    std::string keyA, keyB;
    if (!quick_ || !FullQuickKey(a, keyA) || !FullQuickKey(b, keyB))
        return std::nullopt;
    return Sign(keyA.compare(keyB));
}

// The whole order's key of any line: the rule's part, then the collator's sort key.
std::string ListOrder::SlowKey(const QString& text) const {
    std::string key = RulePrefix(text);
    const std::size_t start = key.size();
    key.resize(start + std::size_t(text.size()) * 3 + 16);
    for (;;) {
        const int32_t room = int32_t(key.size() - start);
        const int32_t needed = ucol_getSortKey(
            collator_.get(), reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()),
            reinterpret_cast<uint8_t*>(key.data() + start), room);
        if (needed <= room) {
            key.resize(start + std::size_t(std::max(needed, 1)) - 1); // without its final 0
            return key;
        }
        key.resize(start + std::size_t(needed));
    }
}

// Plain lines are sorted by their quick keys, the others by the collator's sort keys (all in
// one buffer); the two orders are then merged. Empty lines are only counted, and of a run of
// equal lines only the first is sorted: the rest follow it.
class ListOrder::QuickSorter {
public:
    QuickSorter(const ListOrder& order, const TextLines& lines) : order_(order), lines_(lines) {}

    // The order of two plain lines whose keys begin alike: the keys from where the lines first
    // differ (from that word's start, where a key's letters and numbers begin afresh), unless
    // that is inside the line's leading number.
    bool operator()(const QuickItem& a, const QuickItem& b) {
        if (a.head != b.head)
            return a.head < b.head;
        if (a.next != b.next)
            return a.next < b.next;
        // A key that ends inside the head (its last byte the padding) is whole in it.
        if ((a.next & 0xFF) == 0)
            return a.line < b.line;
        const std::string_view x = lines_.Line(a.line), y = lines_.Line(b.line);
        const std::size_t length = std::min(x.size(), y.size());
        std::size_t from = std::size_t(
            std::mismatch(x.begin(), x.begin() + std::ptrdiff_t(length), y.begin()).first -
            x.begin());
        while (from > 0 && (IsLetter(x[from - 1]) || IsDigit(CodeOf(x[from - 1]))))
            --from;
        keyA_.clear();
        keyB_.clear();
        // The lines are alike up to `from`, and so are their leading numbers when `x`'s ends
        // before it.
        if (from <= FindLeadingNumber(x).end) {
            order_.FullQuickKey(x, keyA_);
            order_.FullQuickKey(y, keyB_);
        } else {
            order_.QuickKey(x.substr(from), keyA_);
            order_.QuickKey(y.substr(from), keyB_);
        }
        if (const int c = keyA_.compare(keyB_); c != 0)
            return c < 0;
        return a.line < b.line;
    }

private:
    const ListOrder& order_;
    const TextLines& lines_;
    std::string keyA_, keyB_;
};

std::optional<ListOrder::Sorted> ListOrder::Sort(const TextLines& lines, const LineText& text,
                                                 Breather& breathe) const {
    const std::size_t count = lines.Count();
    Sorted sorted;
    // Room for every line: only what is used is ever touched, and nothing is copied on growing
    // (a copy of a hundred megabytes is a long stall).
    std::vector<QuickItem> quick;
    std::vector<std::uint32_t> slow;
    quick.reserve(count);
    slow.reserve(count);
    // Lines that the line before them equals: they follow it wherever it goes.
    std::vector<bool> follows(count);
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view line = lines.Line(i);
        if (i % ItemsPerLook == 0 && !breathe())
            return std::nullopt;
        if (line.empty()) {
            ++sorted.emptyLines;
            continue;
        }
        if (i > 0 && line == lines.Line(i - 1)) {
            follows[i] = true;
            continue;
        }
        key.clear();
        const auto at = static_cast<std::uint32_t>(i);
        if (quick_ && FullQuickKey(line, key))
            quick.push_back({BigEndian(key, 0), BigEndian(key, 8), at});
        else
            slow.push_back(at);
    }

    std::vector<std::uint32_t>& order = sorted.others;
    order.reserve(count - sorted.emptyLines);
    // A sorted line brings the equal lines right after it.
    // A run may be millions of lines long: the screen breathes meanwhile.
    bool stopped = false;
    const auto place = [&](std::vector<std::uint32_t>& to, std::uint32_t line) {
        to.push_back(line);
        for (std::uint32_t next = line + 1; next < count && follows[next]; ++next) {
            to.push_back(next);
            if (next % ItemsPerLook == 0 && !breathe())
                stopped = true;
        }
    };
    if (!SortInSteps(
            quick, QuickSorter(*this, lines),
            [&](const QuickItem& item) { place(order, item.line); }, breathe) ||
        stopped)
        return std::nullopt;
    std::vector<QuickItem>().swap(quick);

    std::vector<std::uint32_t> collated;
    {
        // Each line's sort key in one buffer, found by where it starts.
        std::string keys;
        struct SlowItem {
            std::uint32_t key, line;
        };
        std::vector<SlowItem> items;
        items.reserve(slow.size());
        for (const std::uint32_t line : slow) {
            if (keys.size() > UINT32_MAX)
                throw std::length_error("list sort keys past 4 GiB");
            items.push_back({std::uint32_t(keys.size()), line});
            keys += SlowKey(text(lines.Line(line)));
            keys += '\0';
            if (!breathe())
                return std::nullopt;
        }
        std::vector<std::uint32_t>().swap(slow);
        collated.reserve(count - sorted.emptyLines - order.size());
        const auto keyLess = [&](const SlowItem& a, const SlowItem& b) {
            const int c = std::strcmp(keys.data() + a.key, keys.data() + b.key);
            return c != 0 ? c < 0 : a.line < b.line;
        };
        if (!SortInSteps(
                items, keyLess, [&](const SlowItem& item) { place(collated, item.line); },
                breathe) ||
            stopped)
            return std::nullopt;
    }
    if (collated.empty())
        return sorted;
    if (order.empty()) {
        order = std::move(collated);
        return sorted;
    }

    // From the back: each collated line goes in after the plain lines that stand before it,
    // found by galloping from where the last one went in; the plain lines after it move up.
    std::size_t plain = order.size(), out = order.size() + collated.size();
    order.resize(out);
    QString lineText;
    std::string linePrefix;
    for (std::size_t c = collated.size(), last = count; c-- > 0;) {
        const std::uint32_t line = collated[c];
        // A line of a run of equal lines reads as the one after it.
        if (!(line + 1 == last && last < count && follows[last])) {
            lineText = text(lines.Line(line));
            linePrefix = RulePrefix(lineText);
        }
        last = line;
        const auto standsAfter = [&](std::size_t p) {
            const std::string_view other = lines.Line(order[p]);
            int d = RulePrefix(other).compare(linePrefix);
            if (d == 0)
                d = CollatorCompare(QString::fromLatin1(other.data(), qsizetype(other.size())),
                                    lineText);
            return d > 0 || (d == 0 && order[p] > line);
        };
        // The first of order[0, plain) that stands after the line.
        std::size_t low = 0, high = plain, step = 1;
        while (high > low) {
            const std::size_t probe = high - std::min(step, high);
            if (!standsAfter(probe)) {
                low = probe + 1;
                break;
            }
            high = probe;
            step *= 2;
        }
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (standsAfter(middle))
                high = middle;
            else
                low = middle + 1;
        }
        std::move_backward(order.begin() + std::ptrdiff_t(low),
                           order.begin() + std::ptrdiff_t(plain),
                           order.begin() + std::ptrdiff_t(out));
        out -= plain - low;
        plain = low;
        order[--out] = line;
        if (!breathe())
            return std::nullopt;
    }
    return sorted;
}
