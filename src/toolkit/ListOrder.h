#pragma once
// The order of the sorted list box, the order a player reads a score list in:
// - A line whose first non-blank characters are not a number stands before every line that
//   starts with one, so the end the list is scrolled to holds the scores.
// - Lines starting with a number stand by its value, however many digits it has; blanks
//   before it change nothing.
// - Lines of equal number, and lines without one, stand in the collator's order: the player's
//   locale (under the C locales the Unicode default order, "Ärger" before "Zoe"), letter case
//   not counting by the locale's own case rules (Turkish I and ı are one letter), digits
//   comparing by their value ("a8" < "a21").
// - Lines equal in all of that stand in the order they came.
//
// Plain ASCII lines, most of a score list, take a quick path: each character, and each pair of
// characters the locale treats as one letter (Danish "aa"), weighs what the collator gives it,
// worked out once from the collator and checked against it on every line of up to two
// characters. Where the locale's letters span three characters or more (Hungarian "dzs"), or
// plain characters differ only in their accents' level, every line goes to the collator.

#include "Steps.h"
#include "TextLines.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct UCollator;

class ListOrder {
public:
    // How a line's bytes read as text; plain ASCII lines read as themselves.
    using LineText = std::function<QString(std::string_view)>;

    // The positions of lines in this order. Empty lines stand first (they are all alike) and
    // are only counted; `others` lists the positions of the rest.
    struct Sorted {
        std::size_t emptyLines = 0;
        std::vector<std::uint32_t> others;
    };

    ListOrder();
    ~ListOrder();

    // Below zero, zero or above zero as `a` stands before, with or after `b`.
    int Compare(const QString& a, const QString& b) const;
    // `lines` in this order, equal lines in the order given; nothing when `breathe` said stop.
    std::optional<Sorted> Sort(const TextLines& lines, const LineText& text,
                               Breather& breathe) const;

    // The quick path's comparison of two lines: nothing when either does not take it.
    std::optional<int> QuickCompare(std::string_view a, std::string_view b) const;
    bool HasQuickPath() const { return quick_; }

private:
    struct CloseCollator {
        void operator()(UCollator* collator) const;
    };
    struct QuickItem;
    class QuickSorter;

    bool QuickKey(std::string_view line, std::string& key) const;
    bool FullQuickKey(std::string_view line, std::string& key) const;
    int CollatorCompare(const QString& a, const QString& b) const;
    void LearnWeights();
    bool WeightsAgreeWithCollator(const std::vector<std::string>& pairs) const;
    std::string SlowKey(const QString& text) const;

    std::unique_ptr<UCollator, CloseCollator> collator_;
    bool quick_ = false;
    // The weight of each ASCII character in the quick key; 0 where a line takes the collator.
    std::array<std::uint8_t, 128> weight_{};
    // Pairs of characters that weigh as one letter: pairWeight_[first * 128 + second].
    std::vector<std::uint8_t> pairWeight_;
    std::array<bool, 128> startsPair_{};
};
