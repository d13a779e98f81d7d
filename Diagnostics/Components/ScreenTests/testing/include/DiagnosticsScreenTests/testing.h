// The screen tests' seams: the shuffle's random draw (a fixed sequence for a test), reset to the
// system's source with the test environment's resets.
#pragma once

#include <cstdint>
#include <vector>

namespace Diagnostics::screen_tests_testing {

// The draws answered in turn (each taken modulo the bound); the system's source once used up.
void setDraws(std::vector<uint64_t> draws);
void reset();
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace Diagnostics::screen_tests_testing
