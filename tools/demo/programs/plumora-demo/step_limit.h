// How long the demo waits for what a step expects. The demo drives real processes on the real
// clock, so it waits on events, never for a fixed time.
#pragma once

#include <chrono>

inline constexpr std::chrono::seconds kStepLimit{60};
