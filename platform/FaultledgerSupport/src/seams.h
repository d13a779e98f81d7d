// What the library's test seams (FaultledgerSupport/testing.h) stand in front of: a hook run before
// each call (a held Gate) and answers that replace the device's own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace FaultledgerSupport::seams {

enum class Call { ThermalLevel, ThermalSensors, LogSafely, CarryDevice };
inline constexpr int kCallCount = 4;

struct Answers {
    std::optional<int32_t> thermalLevel;
    std::optional<std::optional<std::vector<int64_t>>> thermalSensors;
    std::optional<bool> carryDevice;
};

// Runs the hook set for the call, if any (outside the seams' lock, so it may block).
void before(Call call);
void setBefore(Call call, std::function<void()> hook);
Answers answers();
void setAnswers(const std::function<void(Answers &)> &edit);
void clear();

} // namespace FaultledgerSupport::seams
