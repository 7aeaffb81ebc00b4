#pragma once
// A sort done in steps, looking at a Breather all along.

#include "Steps.h"

#include <algorithm>
#include <cstddef>
#include <vector>

// Items worked on between two looks at the clock.
inline constexpr std::size_t ItemsPerLook = 4096;

// Sorts by `less`, a strict total order (so any sort gives the one result): runs sorted
// whole, then merged pairwise, looking at `breathe` all along. False when it said stop.
template <class Item, class Less>
bool SortInSteps(std::vector<Item>& items, Less less, Breather& breathe) {
    constexpr std::size_t Run = 16384;
    const std::size_t count = items.size();
    const auto at = [&](std::size_t i) { return items.begin() + std::ptrdiff_t(i); };
    for (std::size_t start = 0; start < count; start += Run) {
        std::sort(at(start), at(std::min(start + Run, count)), less);
        if (!breathe())
            return false;
    }
    // The left run is moved aside; the merge fills the space from the left and never
    // overtakes the right run's next item.
    std::vector<Item> left;
    for (std::size_t width = Run; width < count; width *= 2) {
        for (std::size_t start = 0; start + width < count; start += 2 * width) {
            const std::size_t middle = start + width, end = std::min(start + 2 * width, count);
            left.assign(at(start), at(middle));
            std::size_t l = 0, r = middle, out = start;
            while (l < left.size()) {
                items[out++] = r < end && less(items[r], left[l]) ? items[r++] : left[l++];
                if (out % ItemsPerLook == 0 && !breathe())
                    return false;
            }
        }
    }
    return true;
}
