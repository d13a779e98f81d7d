// The boot simulator's run (see main.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace trevad::bootsim {

struct Options {
    uint32_t files = 3000;
    bool migrate = false;
    std::string root; // empty: a fresh temporary root, removed at the end
    int maximumBoots = 12;
    std::optional<uint64_t> killSeed; // kill each daemon at a random step
    uint64_t seed = 1;
};

int run(const Options &options);

} // namespace trevad::bootsim
