// VKRSerialNumbers: the serial numbers of the phone and its components, each the device property of
// its key as it is or the null value; the battery's from the power source's registry entry, the
// cameras' and the display's from their presence checks.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string_view>

namespace Diagnostics {

class VKRSerialNumbers {
public:
    platform::Value MLB() const;
    platform::Value device() const;
    platform::Value IMEI() const;
    platform::Value MEID() const;
    platform::Value ICCID() const;
    platform::Value dieID() const; // "%llx" of "DieId", never null
    platform::Value UDID() const;
    platform::Value ECID() const; // "%llx" of "UniqueChipID", never null
    platform::Value varnok() const;
    platform::Value wifi() const;
    platform::Value baseband() const;
    // "Serial" of the "IOPMPowerSource" entry; null when absent or not text.
    platform::Value battery() const;
    // A new camera check's serial (none when it knows none).
    std::optional<platform::Value> camera(std::string_view position) const;
    // The display check's serial: it knows none, so always the null value.
    platform::Value display() const;
    // The device's radio addresses (none when the device does not say).
    std::optional<platform::Value> wifiAddress() const;
    std::optional<platform::Value> bluetoothAddress() const;
};

// A device property by key, or the null value when the device has none.
platform::Value VKRDeviceInformation(const char *key);

} // namespace Diagnostics
