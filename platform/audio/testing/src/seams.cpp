// The audio units' seams for the test environment (see audio/testing.h).
#include <audio/testing.h>

#include "hooks.h"

#include <testing/seams.h>

namespace audio::testkit {

void failCall(const std::string &call, int times, int after) { hooks::failCall(call, times, after); }
size_t callCount(const std::string &call) { return hooks::callCount(call); }
void setCycleFrames(uint32_t frames) { hooks::setCycleFrames(frames); }
void stallAfterCycles(uint64_t cycles) { hooks::setStallAfterCycles(cycles); }
void reset() { hooks::reset(); }
bool registerSeams() { return testing_support::seams::registerReset("audio", &reset); }

} // namespace audio::testkit
