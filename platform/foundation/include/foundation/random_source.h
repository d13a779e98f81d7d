// A seedable source of uniform whole numbers in a bounded range: seeded from the system's random
// bytes, or from "PLATFORM_RANDOM_SEED" in the environment (so a test gives the programs it starts a
// known sequence), or by setRandomSeed.
//
// Invariants: every number of [lo, hi] is equally likely (rejection sampling, no modulo bias); one
// seed gives one sequence on every build; the process-wide source is safe to call from any thread.
#pragma once

#include <cstdint>
#include <mutex>

namespace platform {

inline constexpr const char *kRandomSeedEnvironment = "PLATFORM_RANDOM_SEED";

class RandomSource {
public:
    explicit RandomSource(uint64_t seed) : state_(seed) {}
    // Uniform in [lo, hi] (inclusive); lo when hi < lo.
    uint64_t uniform(uint64_t lo, uint64_t hi);
    uint64_t next();

private:
    uint64_t state_;
};

// The process-wide source.
uint64_t randomUniform(uint64_t lo, uint64_t hi);
void setRandomSeed(uint64_t seed);

} // namespace platform
