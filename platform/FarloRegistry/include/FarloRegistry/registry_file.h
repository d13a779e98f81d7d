// The registry as it lies on disk: "/var/mobile/Library/DeviceRegistry/registry.plist", one record
// per device in the order devices were added, and a pairing store folder per pairing beside it.
//
// Invariants:
// - Every change is made under a lock on the registry folder: read, change, written atomically,
//   then "com.corvane.farlo.registry.changed" is posted system-wide, so two writers lose nothing
//   and every process that reads the registry learns of the change.
// - At most one record is the active one, and it is paired.
// - A store folder is "<registry folder>/<pairing UUID>", made 0700.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace FarloRegistry {

inline constexpr const char *kRegistryFolder = "/var/mobile/Library/DeviceRegistry";
inline constexpr const char *kRegistryPath = "/var/mobile/Library/DeviceRegistry/registry.plist";
inline constexpr const char *kRegistryChangedNotification = "com.corvane.farlo.registry.changed";

struct DeviceRecord {
    std::string identifier; // the device's own identifier (its unique device identifier when paired)
    std::string pairingID;  // upper-case UUID text; empty for a device never paired
    bool paired = false;
    bool active = false;
    platform::Value::Dictionary properties; // FRDeviceProperty… name -> value

    bool operator==(const DeviceRecord &) const = default;
};

// The records of the registry of the current device root; an empty list when there is no file.
// Errors: an unreadable or malformed file.
platform::Result<std::vector<DeviceRecord>> readRegistry();

// Applies `change` to the records under the registry lock and writes them back when it succeeds.
platform::Status updateRegistry(const std::function<platform::Status(std::vector<DeviceRecord> &)> &change);

// The store folder of a pairing (a device path), made 0700 when missing.
platform::Result<std::string> pairingStoreFolder(const std::string &pairingID);

// Records to and from their property-list form (malformed records are skipped).
platform::Value recordsToValue(const std::vector<DeviceRecord> &records);
std::vector<DeviceRecord> recordsFromValue(const platform::Value &value);

} // namespace FarloRegistry
