// What the log tests read from their device: its log utility object, one per device for the
// device's life, and the device values of their sections. The values come from replaceable sources
// (each answers null when it has nothing) so the tests read them without knowing where they live.
#pragma once

#include "VKRLogUtilities.h"

#include <foundation/value.h>

#include <functional>
#include <memory>

namespace Diagnostics {

class VKRDevice;

// The device's log utility object, made on first use and kept while the device lives.
std::shared_ptr<VKRLogUtilities> VKRDeviceLogging(const std::shared_ptr<VKRDevice> &device);
// Forgets every kept object (the test environment's reset).
void VKRForgetDeviceLogging();

struct VKRLogTestDeviceValues {
    using Source = std::function<platform::Value(const VKRDevice &)>;
    Source createdAtDateString; // default: the current time as the platform describes a date
    Source currentUsageTime;
    Source currentStandbyTime;
    Source batteryLevel;
    Source systemVersion;
    Source deviceVersion;
    Source deviceType;
};
VKRLogTestDeviceValues &VKRLogTestDeviceValueSources();
// Reads one source; null when it is unset.
platform::Value VKRLogTestDeviceValue(const VKRLogTestDeviceValues::Source &source, const VKRDevice &device);

} // namespace Diagnostics
