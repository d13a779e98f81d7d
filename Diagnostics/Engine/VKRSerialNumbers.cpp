/*
 * Reads identifiers of the phone and its parts through three platform queries. Device properties
 * pass through one helper that turns a missing one into null, the two chip identifiers are 64-bit
 * numbers printed as text, and the battery's serial comes from the power source. No state is kept,
 * so the methods can be called in any order.
 */
#include "VKRSerialNumbers.h"

#include <Tessivo/device_property.h>
#include <Tessivo/power_source.h>

#include <cinttypes>
#include <cstdio>

namespace Diagnostics {

using platform::Value;

Value VKRDeviceInformation(const char *key) { return VKRValueOrNull(Tessivo::deviceProperty(key)); }

namespace {

// A missing property counts as 0, so the text is never empty; 0x0A1B gives "a1b". A 64-bit number
// needs at most 16 digits, well within the buffer.
std::string hex(const char *key) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIx64, Tessivo::uint64Property(key).value_or(0));
    return text;
}

} // namespace

Value VKRSerialNumbers::MLB() const { return VKRDeviceInformation("MLBSerialNumber"); }
Value VKRSerialNumbers::device() const { return VKRDeviceInformation("SerialNumber"); }
Value VKRSerialNumbers::IMEI() const { return VKRDeviceInformation("InternationalMobileEquipmentIdentity"); }
Value VKRSerialNumbers::MEID() const { return VKRDeviceInformation("MobileEquipmentIdentifier"); }
Value VKRSerialNumbers::ICCID() const { return VKRDeviceInformation("IntegratedCircuitCardIdentifier"); }
std::string VKRSerialNumbers::dieID() const { return hex(Tessivo::kDieIdKey); }
Value VKRSerialNumbers::UDID() const { return VKRDeviceInformation(Tessivo::kUniqueDeviceIDKey); }
std::string VKRSerialNumbers::ECID() const { return hex(Tessivo::kUniqueChipIDKey); }
Value VKRSerialNumbers::varnok() const { return VKRDeviceInformation("VarnokSerialNumber"); }
Value VKRSerialNumbers::wifi() const { return VKRDeviceInformation("WirelessBoardSnum"); }
Value VKRSerialNumbers::baseband() const { return VKRDeviceInformation("BasebandUniqueId"); }

Value VKRSerialNumbers::battery() const {
    auto serial = Tessivo::powerSourceProperty(Tessivo::kPowerSourceSerialKey);
    return serial && serial->isText() ? *serial : Value::null();
}

} // namespace Diagnostics
