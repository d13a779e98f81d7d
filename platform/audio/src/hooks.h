// What the audio seams set (written by audio_testing only): calls to refuse, the render cycle's
// length and a stall after a number of cycles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audio::hooks {

// True when the named call is to fail now (counts the call).
bool shouldFail(std::string_view call);
void failCall(const std::string &call, int times, int after);
size_t callCount(std::string_view call);

std::optional<uint32_t> cycleFrames();
void setCycleFrames(std::optional<uint32_t> frames);
std::optional<uint64_t> stallAfterCycles();
void setStallAfterCycles(std::optional<uint64_t> cycles);

void reset();

} // namespace audio::hooks
