/*
 * Collects the device's serial numbers and identifiers. Most are a single device property read by
 * key, with a null Value when it is absent. The die ID and ECID are formatted as hex text, the
 * battery serial comes from the registry, and the camera serial from the camera presence check.
 */
#include "VKRSerialNumbers.h"

#include "VKRCameraPresenceCheck.h"
#include "VKRComponentUtil.h"

#include <Tessivo/device_property.h>

#include <cinttypes>
#include <cstdio>

namespace Diagnostics {

using platform::Value;

Value VKRDeviceInformation(const char *key) { return Tessivo::deviceProperty(key).value_or(Value()); }

namespace {

Value valueOrNull(const char *key) { return VKRDeviceInformation(key); }

// Lower-case hex without prefix or padding: 255 gives "ff". A missing property gives "0", not
// null. Sixteen digits and the terminator fit easily in the buffer.
Value hex(const char *key) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIx64, Tessivo::uint64Property(key).value_or(0));
    return Value(text);
}

} // namespace

Value VKRSerialNumbers::MLB() const { return valueOrNull("MLBSerialNumber"); }
Value VKRSerialNumbers::device() const { return valueOrNull("SerialNumber"); }
Value VKRSerialNumbers::IMEI() const { return valueOrNull("InternationalMobileEquipmentIdentity"); }
Value VKRSerialNumbers::MEID() const { return valueOrNull("MobileEquipmentIdentifier"); }
Value VKRSerialNumbers::ICCID() const { return valueOrNull("IntegratedCircuitCardIdentifier"); }
Value VKRSerialNumbers::dieID() const { return hex(Tessivo::kDieIdKey); }
Value VKRSerialNumbers::UDID() const { return valueOrNull(Tessivo::kUniqueDeviceIDKey); }
Value VKRSerialNumbers::ECID() const { return hex(Tessivo::kUniqueChipIDKey); }
Value VKRSerialNumbers::varnok() const { return valueOrNull("VarnokSerialNumber"); }
Value VKRSerialNumbers::wifi() const { return valueOrNull("WirelessBoardSnum"); }
Value VKRSerialNumbers::baseband() const { return valueOrNull("BasebandUniqueId"); }

// Null covers both a missing power source and a "Serial" that is absent or not text;
// VKRBatteryPresenceCheck reads null as no battery.
Value VKRSerialNumbers::battery() const {
    auto matching = registry::serviceMatching("IOPMPowerSource");
    registry::Handle service = registry::matchingService(matching);
    if (!service)
        return Value();
    auto serial = registry::entryProperty(service, "Serial");
    registry::release(service);
    return serial && serial->isText() ? *serial : Value();
}

// The position serves as the check's sub-identifier, and its answer is returned unchanged.
std::optional<Value> VKRSerialNumbers::camera(std::string_view position) const {
    VKRCameraPresenceCheck check;
    return check.serialNumber(Value(position));
}

Value VKRSerialNumbers::display() const { return Value(); }

// Unlike the getters built on valueOrNull(), an absent address stays nullopt here.
std::optional<Value> VKRSerialNumbers::wifiAddress() const { return Tessivo::deviceProperty("WiFiAddress"); }

std::optional<Value> VKRSerialNumbers::bluetoothAddress() const {
    return Tessivo::deviceProperty("BluetoothAddress");
}

} // namespace Diagnostics
