/*
 * Holds the table linking each stored property to its device fact and answers questions from it:
 * pairing walks the table to copy facts, and name checks search it.
 */
#include <FarloRegistry/properties.h>

#include <array>
#include <cstring>

namespace FarloRegistry {

namespace {

// The size must match the entries: a missing one would leave null pointers that isKnownProperty
// then compares as strings.
constexpr std::array<PropertyFact, 15> kFacts{{
    {FRDevicePropertyHWModelString, "HardwareModel"},
    {FRDevicePropertyName, "DeviceName"},
    {FRDevicePropertyClass, "DeviceClass"},
    {FRDevicePropertyBluetoothMACAddress, "BluetoothAddress"},
    {FRDevicePropertyRegionInfo, "RegionInfo"},
    {FRDevicePropertyUDID, "UniqueDeviceID"},
    {FRDevicePropertyModelNumber, "ModelNumber"},
    {FRDevicePropertySystemBuildVersion, "BuildVersion"},
    {FRDevicePropertyProductType, "ProductType"},
    {FRDevicePropertySerialNumber, "SerialNumber"},
    {FRDevicePropertyWIFIMACAddress, "WiFiAddress"},
    {FRDevicePropertySystemVersion, "ProductVersion"},
    {FRDevicePropertyColor, "DeviceColor"},
    {FRDevicePropertyEnclosureColor, "DeviceEnclosureColor"},
    {FRDevicePropertyTotalStorage, "TotalDataCapacity"},
}};

} // namespace

// The span views a static table, so it stays valid for the whole process.
std::span<const PropertyFact> propertyFacts() { return kFacts; }

bool isKnownProperty(std::string_view name) {
    // This name has no fact and so no table entry; it makes the sixteenth name beside the fifteen
    // stored.
    if (name == FRDevicePropertyIsPaired)
        return true;
    for (const auto &fact : kFacts)
        if (name == fact.property)
            return true;
    return false;
}

} // namespace FarloRegistry
