// The paired-device registry's property names, and the device fact each is copied from when a
// device is paired (the other device's `Tessivo` facts).
//
// Invariant: `FRDevicePropertyIsPaired` is never stored; a device answers it from its paired flag.
#pragma once

#include <span>
#include <string_view>

namespace FarloRegistry {

inline constexpr const char *FRDevicePropertyIsPaired = "isPaired";
inline constexpr const char *FRDevicePropertyName = "name";
inline constexpr const char *FRDevicePropertyClass = "class";
inline constexpr const char *FRDevicePropertyBluetoothMACAddress = "bluetoothMACAddress";
inline constexpr const char *FRDevicePropertyRegionInfo = "regionInfo";
inline constexpr const char *FRDevicePropertyUDID = "UDID";
inline constexpr const char *FRDevicePropertyModelNumber = "modelNumber";
inline constexpr const char *FRDevicePropertySystemBuildVersion = "systemBuildVersion";
inline constexpr const char *FRDevicePropertyProductType = "productType";
inline constexpr const char *FRDevicePropertySerialNumber = "serialNumber";
inline constexpr const char *FRDevicePropertyWIFIMACAddress = "WIFIMACAddress";
inline constexpr const char *FRDevicePropertySystemVersion = "systemVersion";
inline constexpr const char *FRDevicePropertyColor = "color";
inline constexpr const char *FRDevicePropertyEnclosureColor = "enclosureColor";
inline constexpr const char *FRDevicePropertyTotalStorage = "totalStorage";
inline constexpr const char *FRDevicePropertyHWModelString = "HWModelString";

struct PropertyFact {
    const char *property; // an FRDeviceProperty… name
    const char *fact;     // the device fact (Tessivo key) it is copied from
};

// The fifteen stored properties with their facts.
std::span<const PropertyFact> propertyFacts();

// Whether `name` is one of the sixteen property names.
bool isKnownProperty(std::string_view name);

} // namespace FarloRegistry
