/*
 * Draws bounded random numbers from a replaceable source, or from the system's when none is set.
 */
#include "VKRScreenTestShuffle.h"

#include <mutex>
#include <random>

namespace Diagnostics {

namespace {

std::mutex gMutex;
VKRBoundedRandom gRandom;

uint64_t systemRandomBelow(uint64_t bound) {
    static std::random_device device;
    std::uniform_int_distribution<uint64_t> distribution(0, bound - 1);
    return distribution(device);
}

} // namespace

void VKRSetScreenTestRandom(VKRBoundedRandom random) {
    std::lock_guard lock(gMutex);
    gRandom = std::move(random);
}

uint64_t VKRScreenTestRandomBelow(uint64_t bound) {
    VKRBoundedRandom random;
    {
        // Copied so that the draw runs without the lock and a source may itself call the setter.
        std::lock_guard lock(gMutex);
        random = gRandom;
    }
    const uint64_t drawn = random ? random(bound) : systemRandomBelow(bound);
    // Keeps a replaced source in range: 7 drawn for a bound of 5 becomes 4.
    return drawn < bound ? drawn : bound - 1;
}

} // namespace Diagnostics
