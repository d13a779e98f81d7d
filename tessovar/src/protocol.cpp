// The two key tables, built once on first use.
#include <tessovar/protocol.h>

#include <FarloRegistry/properties.h>
#include <FarloSystemSettings/about.h>

#include <map>

namespace tessovar {

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// Translates the host's key names into registry properties or wrist settings keys, using two fixed
// tables that share one lookup. A key absent from a table gives nullopt, which lets a caller try
// the other table or reject the key. No key is in both tables, so the order of trying does not
// change the result.
std::optional<std::string> lookUp(const Table &table, std::string_view key) {
    auto it = table.find(key);
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

} // namespace

std::optional<std::string> registryPropertyForKey(std::string_view hostKey) {
    using namespace FarloRegistry;
    // C++ makes the initialisation of a local static thread-safe, and the table is only read
    // afterwards, so concurrent calls need no lock. Its std::less<> comparison lets find() take
    // the string_view without building a string.
    static const Table table{
        {"HardwareModel", FRDevicePropertyHWModelString},
        {"DeviceName", FRDevicePropertyName},
        {"DeviceClass", FRDevicePropertyClass},
        {"BluetoothAddress", FRDevicePropertyBluetoothMACAddress},
        {"RegionInfo", FRDevicePropertyRegionInfo},
        {"UniqueDeviceID", FRDevicePropertyUDID},
        {"ModelNumber", FRDevicePropertyModelNumber},
        {"BuildVersion", FRDevicePropertySystemBuildVersion},
        {"ProductType", FRDevicePropertyProductType},
        {"SerialNumber", FRDevicePropertySerialNumber},
        {"WiFiAddress", FRDevicePropertyWIFIMACAddress},
        {"ProductVersion", FRDevicePropertySystemVersion},
        {"DeviceColor", FRDevicePropertyColor},
        {"DeviceEnclosureColor", FRDevicePropertyEnclosureColor},
        {"TotalDataCapacity", FRDevicePropertyTotalStorage},
    };
    return lookUp(table, hostKey);
}

std::optional<std::string> settingsKeyForKey(std::string_view hostKey) {
    using namespace FarloSystemSettings;
    // "BatteryIsCharging" is found here, while registryPropertyForKey() gives nullopt for it.
    static const Table table{
        {"BatteryIsCharging", kFSSAboutBatteryIsChargingKey},
        {"BatteryCurrentCapacity", kFSSAboutBatteryCurrentCapacityKey},
        {"AmountDataAvailable", kFSSUsageAvailableStorageKey},
    };
    return lookUp(table, hostKey);
}

} // namespace tessovar
