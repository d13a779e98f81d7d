// The in-car framework's cars: a stored car description (`MVKVehicle`) and an attached car accessory
// (`MVKVehicleAccessory`), with the keyed-archive form a car takes over messaging.
//
// Invariants:
// - A car is identified by its identifier; matching an accessory to a car goes by certificate serial
//   alone. Serials come from the accessory layer, which authenticates them; nothing here does.
// - Merging keeps the stored identifier, takes every attribute the newer description has, keeps the
//   ones it lacks, and takes the newer pairing status only when it is decided (not 0).
#pragma once

#include <foundation/uuid.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Motravia {

// Pairing statuses.
inline constexpr int64_t kMVKPairingStatusUnknown = 0;
inline constexpr int64_t kMVKPairingStatusDeclined = 1;
inline constexpr int64_t kMVKPairingStatusApproved = 2;

inline constexpr const char *kMVKVehicleClassName = "MVKVehicle";

struct MVKVehicleAccessory {
    std::optional<platform::Data> certificateSerialNumber;
    std::optional<std::string> vehicleName;
    bool isConnectedWirelessly = false;
    uint32_t connectionIdentifier = 0;
    std::optional<std::string> bluetoothAddress;

    // Equal by certificate serial, or by connection identifier when the accessory has no serial.
    bool operator==(const MVKVehicleAccessory &other) const;
    // Same accessory with the same values throughout.
    bool sameValues(const MVKVehicleAccessory &other) const;

    platform::Value propertyList() const;
    static std::optional<MVKVehicleAccessory> fromPropertyList(const platform::Value &value);
};

struct MVKVehicle {
    platform::UUID identifier;
    std::optional<std::string> vehicleName;
    std::optional<platform::Data> certificateSerialNumber;
    int64_t pairingStatus = kMVKPairingStatusUnknown;
    std::optional<std::string> bluetoothAddress;
    std::optional<std::string> motrelWiFiUUID;

    // None without a certificate serial: a stored car always has one.
    static std::optional<MVKVehicle> initWithIdentifier(const platform::UUID &identifier,
                                                        std::optional<platform::Data> certificateSerial);
    // A fresh identifier, status 0 and the accessory's values.
    static MVKVehicle vehicleForVehicleAccessory(const MVKVehicleAccessory &accessory);

    void mergeAttributesFromVehicle(const MVKVehicle &newer);
    bool isPaired() const { return pairingStatus == kMVKPairingStatusApproved; }
    std::string description() const;

    bool operator==(const MVKVehicle &) const = default;

    // The coded object {"$class": "MVKVehicle", ...} and back (none when the identifier is missing or
    // a field has the wrong kind).
    platform::Value coded() const;
    static std::optional<MVKVehicle> fromCoded(const platform::Value &coded);
};

} // namespace Motravia
