/*
 * Holds the one process-wide set of device value sources, handed out by mutable reference, so a
 * replaced source affects later reads for every device.
 */
#include "VKRLogTestDevice.h"

#include <VKRDevice.h>
#include <VKRSerialNumbers.h>

namespace Diagnostics {

VKRLogTestDeviceValues &VKRLogTestDeviceValueSources() {
    // Initialised by position: the sources share one type, so a swapped pair would compile and
    // answer under the wrong key.
    static VKRLogTestDeviceValues sources{
        [](const VKRDevice &device) { return device.createdAtDateString(); },
        [](const VKRDevice &device) { return device.currentUsageTime(); },
        [](const VKRDevice &device) { return device.currentStandbyTime(); },
        [](const VKRDevice &device) { return device.batteryLevel(); },
        [](const VKRDevice &device) { return device.systemVersion(); },
        [](const VKRDevice &) { return VKRDeviceInformation("ProductVersion"); },
        [](const VKRDevice &device) { return device.deviceTypeValue(); }};
    return sources;
}

platform::Value VKRLogTestDeviceValue(const VKRLogTestDeviceValues::Source &source, const VKRDevice &device) {
    return source ? source(device) : platform::Value();
}

} // namespace Diagnostics
