// splitmix64 steps, rejection-sampled into the range.
#include <foundation/random_source.h>

#include <cstdlib>
#include <memory>
#include <sys/random.h>

namespace platform {

// Draws 64-bit numbers that repeat for a given seed and maps them evenly onto a range with both
// ends included. The free functions share one source behind a mutex. Its first draw seeds it from
// the environment or the system, unless setRandomSeed came first.
uint64_t RandomSource::next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

uint64_t RandomSource::uniform(uint64_t lo, uint64_t hi) {
    if (hi <= lo)
        return lo;
    const uint64_t span = hi - lo;
    // Adding 1 to this span would wrap to 0 and the modulo below would divide by it.
    if (span == UINT64_MAX)
        return next();
    const uint64_t range = span + 1;
    const uint64_t limit = UINT64_MAX - UINT64_MAX % range; // values at or past it would bias the low end
    uint64_t v;
    do
        v = next();
    while (v >= limit);
    return lo + v % range;
}

namespace {

struct Shared {
    std::mutex mutex;
    std::unique_ptr<RandomSource> source;
};

// Created on first use and never destroyed, so it still works while other statics are torn down.
Shared &shared() {
    static auto *s = new Shared;
    return *s;
}

uint64_t initialSeed() {
    // Base 0 also accepts 0x for hexadecimal.
    if (const char *text = std::getenv(kRandomSeedEnvironment); text && *text)
        return std::strtoull(text, nullptr, 0);
    uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
        seed = reinterpret_cast<uintptr_t>(&seed);
    return seed;
}

} // namespace

uint64_t randomUniform(uint64_t lo, uint64_t hi) {
    Shared &s = shared();
    std::lock_guard lock(s.mutex);
    if (!s.source)
        s.source = std::make_unique<RandomSource>(initialSeed());
    return s.source->uniform(lo, hi);
}

void setRandomSeed(uint64_t seed) {
    Shared &s = shared();
    std::lock_guard lock(s.mutex);
    s.source = std::make_unique<RandomSource>(seed);
}

} // namespace platform
