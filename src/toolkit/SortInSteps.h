#pragma once
// A sort done in steps, looking at a Breather all along.

#include "Steps.h"

#include <algorithm>
#include <cstddef>
#include <vector>

// Items worked on between two looks at the clock.
inline constexpr std::size_t ItemsPerLook = 4096;

// Sorts by `less`, a strict total order (so any sort gives the one result), handing each item
// to `take` in order: runs short enough to sort between two looks at `breathe` (even with
// costly comparisons), then all runs merged at once through a heap of their next items, which
// needs no room beside the items. False when `breathe` said stop.
template <class Item, class Less, class Take>
bool SortInSteps(std::vector<Item>& items, Less less, Take take, Breather& breathe) {
    constexpr std::size_t Run = 4096;
    const std::size_t count = items.size();
    struct Cursor {
        std::size_t next, end;
    };
    std::vector<Cursor> heap;
    for (std::size_t start = 0; start < count; start += Run) {
        const std::size_t end = std::min(start + Run, count);
        std::sort(items.begin() + std::ptrdiff_t(start), items.begin() + std::ptrdiff_t(end), less);
        heap.push_back({start, end});
        if (!breathe())
            return false;
    }
    const auto before = [&](std::size_t a, std::size_t b) {
        return less(items[heap[a].next], items[heap[b].next]);
    };
    const auto siftDown = [&](std::size_t at) {
        for (;;) {
            const std::size_t left = 2 * at + 1, right = left + 1;
            std::size_t least = at;
            if (left < heap.size() && before(left, least))
                least = left;
            if (right < heap.size() && before(right, least))
                least = right;
            if (least == at)
                return;
            std::swap(heap[at], heap[least]);
            at = least;
        }
    };
    for (std::size_t at = heap.size() / 2; at-- > 0;)
        siftDown(at);
    for (std::size_t done = 1; !heap.empty(); ++done) {
        Cursor& top = heap.front();
        take(items[top.next]);
        if (++top.next == top.end) {
            top = heap.back();
            heap.pop_back();
        }
        if (!heap.empty())
            siftDown(0);
        if (done % ItemsPerLook == 0 && !breathe())
            return false;
    }
    return true;
}
