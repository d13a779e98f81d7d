// What the crash-report support library gives the report writers: the problem types of their
// reports and the device's thermal state.
//
// Invariants: the thermal state is read from "/etc/thermal/state.plist" ({"level": integer,
// "sensors": [integers]}) on every call; a missing or malformed file gives level 0 and no sensors,
// a sensor that is no integer is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

inline constexpr const char *kFLSProblemTypeCrash = "crash";
inline constexpr const char *kFLSProblemTypeFrostframe = "frostframe";

inline constexpr const char *kFLSThermalStatePath = "/etc/thermal/state.plist";

// The platform's current thermal notification level.
int32_t FLSThermalNotificationLevel();
// The sensor readings; none when the device has none.
std::optional<std::vector<int64_t>> FLSThermalSensorValues();
