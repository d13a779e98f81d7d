// The forward exchange shuffle of the screen tests: for each index i, entry i is exchanged with
// entry i + r, r drawn uniformly in 0 ... count - i - 1. The draw is a seam: tests give it a fixed
// source; by default it is the system's unbiased random source.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace Diagnostics {

// A whole number drawn uniformly from 0 to bound - 1 (bound >= 1).
using VKRBoundedRandom = std::function<uint64_t(uint64_t bound)>;

void VKRSetScreenTestRandom(VKRBoundedRandom random);
uint64_t VKRScreenTestRandomBelow(uint64_t bound);
template <typename Item> std::vector<Item> VKRShuffled(std::vector<Item> items) {
    const size_t count = items.size();
    for (size_t i = 0; i < count; ++i) {
        const size_t r = static_cast<size_t>(VKRScreenTestRandomBelow(count - i));
        std::swap(items[i], items[i + r]);
    }
    return items;
}

} // namespace Diagnostics
