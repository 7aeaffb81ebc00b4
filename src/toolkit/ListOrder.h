#pragma once
// The order of the sorted list box: ascending, case-insensitive and locale-aware, digits
// comparing by their value ("8" < "21" < "155"). The player's locale decides where it names a
// language; under the C locales the Unicode default order does ("Ärger" before "Zoe").
//
// Plain ASCII lines, most of a score list, take a quick path: each character weighs what the
// collator gives it, worked out once from the collator itself and checked against it on every
// line of up to two characters. Where the player's language orders ASCII otherwise (letters
// that pair up), every line goes to the collator.

#include "Steps.h"
#include "TextLines.h"

#include <QCollator>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ListOrder {
public:
    // How a line's bytes read as text; plain ASCII lines read as themselves.
    using LineText = std::function<QString(std::string_view)>;

    ListOrder();

    // Below zero, zero or above zero as `a` stands before, with or after `b`.
    int Compare(const QString& a, const QString& b) const;
    // The positions of `lines` in this order, equal lines in the order given; nothing when
    // `breathe` said stop.
    std::optional<std::vector<std::uint32_t>> Sort(const TextLines& lines, const LineText& text,
                                                   Breather& breathe) const;

    // The quick path's comparison of two lines: nothing when either does not take it.
    std::optional<int> QuickCompare(std::string_view a, std::string_view b) const;
    bool HasQuickPath() const { return quick_; }

private:
    bool QuickKey(std::string_view line, std::string& key) const;
    void LearnWeights();
    bool WeightsAgreeWithCollator() const;

    QCollator collator_;
    bool quick_ = false;
    // The weight of each ASCII character in the quick key; 0 where a line takes the collator.
    std::array<std::uint8_t, 128> weight_{};
};
