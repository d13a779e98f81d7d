// Test seams of the audio units (library audio_testing; programs never link it): refused calls by
// name (the names each header lists), the render cycle's length and a render thread that stalls.
// Including this header registers the reset with the test environment.
#pragma once

#include <hardware/testing.h>

#include <cstdint>
#include <string>

namespace audio::testkit {

// The call fails `times` times (-1: always) after letting `after` calls through.
void failCall(const std::string &call, int times = 1, int after = 0);
size_t callCount(const std::string &call);
// Cycles of `frames` (still capped by the output unit's maximum frames per cycle).
void setCycleFrames(uint32_t frames);
// Every render thread stops delivering after `cycles` cycles (until its graph stops).
void stallAfterCycles(uint64_t cycles);

void reset();
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace audio::testkit
