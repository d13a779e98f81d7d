// The crash-report support library's calls a report writer makes beside its problem types and the
// thermal state: the safe-logging call and whether this device carries hang tracing for internal use.
//
// Invariants:
// - FLSLogSafely runs the block on the calling thread and returns once it has run; whatever the
//   block throws is caught and dropped, since a log line must never end a report.
// - IsCarryDeviceWithStallmonEnabled answers the device property "CarryDeviceWithStallmonEnabled"
//   when it is a boolean, NO otherwise (missing or of another kind); read on every call.
// - A test can hold each call, and the thermal reads, on a Gate or set their answers
//   (FaultledgerSupport/testing.h).
#pragma once

#include <functional>

inline constexpr const char *kFLSCarryDeviceWithStallmonEnabledKey = "CarryDeviceWithStallmonEnabled";

void FLSLogSafely(const std::function<void()> &block);
bool IsCarryDeviceWithStallmonEnabled();
