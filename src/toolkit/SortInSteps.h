#pragma once
// A sort done in steps, looking at a Breather all along.

#include "Steps.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

// Items worked on between two looks at the clock.
inline constexpr std::size_t ItemsPerLook = 4096;

// Sorts by `less`, a strict total order (so any sort gives the one result), handing each item
// to `take` in order: runs short enough to sort between two looks at `breathe` (even with
// costly comparisons), then all runs merged at once through a heap that holds each run's next
// item (so that the heap's comparisons never reach into the items far away), which needs no
// room beside the items. False when `breathe` said stop.
template <class Item, class Less, class Take>
bool SortInSteps(std::vector<Item>& items, Less less, Take take, Breather& breathe) {
    // Runs start short and grow while sorting one takes little time.
    constexpr std::size_t FirstRun = 1024, LongestRun = 65536;
    const std::size_t count = items.size();
    struct Cursor {
        Item item;
        std::size_t next, end;
    };
    std::vector<Cursor> heap;
    std::size_t run = FirstRun;
    for (std::size_t start = 0, end = 0; start < count; start = end) {
        end = std::min(start + run, count);
        const auto started = std::chrono::steady_clock::now();
        std::sort(items.begin() + std::ptrdiff_t(start), items.begin() + std::ptrdiff_t(end), less);
        heap.push_back({items[start], start, end});
        if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(1))
            run = std::min(run * 2, LongestRun);
        if (!breathe())
            return false;
    }
    const auto before = [&](std::size_t a, std::size_t b) {
        return less(heap[a].item, heap[b].item);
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
        take(top.item);
        if (++top.next == top.end) {
            top = heap.back();
            heap.pop_back();
        } else {
            top.item = items[top.next];
        }
        if (!heap.empty())
            siftDown(0);
        // A merge step may compare long alike lines a dozen times: the clock is read often.
        if (done % 256 == 0 && !breathe())
            return false;
    }
    return true;
}
