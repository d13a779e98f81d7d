// What the log tests read from their device besides its log utility object (`VKRDevice::logging()`):
// the device values of their sections. They come from replaceable sources, the engine's device
// getters by default (each answers null when it has nothing), so tests can fix them.
#pragma once

#include <foundation/value.h>

#include <functional>

namespace Diagnostics {

class VKRDevice;

struct VKRLogTestDeviceValues {
    using Source = std::function<platform::Value(const VKRDevice &)>;
    Source createdAtDateString;
    Source currentUsageTime;
    Source currentStandbyTime;
    Source batteryLevel;
    Source systemVersion;
    Source deviceVersion; // the device's product version
    Source deviceType;
};
VKRLogTestDeviceValues &VKRLogTestDeviceValueSources();
// Reads one source; null when it is unset.
platform::Value VKRLogTestDeviceValue(const VKRLogTestDeviceValues::Source &source, const VKRDevice &device);

} // namespace Diagnostics
