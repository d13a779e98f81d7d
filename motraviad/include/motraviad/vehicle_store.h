// The vehicle store: every car the phone met, kept as a keychain item (identity, certificate serial,
// pairing status; readable after the first unlock, never leaving the device) and an entry of the
// "pairings" preference (name, Bluetooth address, Wi-Fi UUID), and whether it may be used yet.
//
// Invariants:
// - A car exists only where a "pairings" entry and a keychain item agree on its identifier; the
//   rebuild ignores, and never removes, either half alone. A save writes both halves again, so a
//   later save repairs a car whose keychain write failed (no partial write is rolled back).
// - Before the first unlock since boot every operation answers none or false and writes nothing.
// - Called on the main queue only.
#pragma once

#include <Motravia/vehicle.h>

#include <foundation/notification_center.h>
#include <foundation/value.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace motraviad {

using Motravia::MVKVehicle;

inline constexpr const char *kMVKKeychainAccessGroup = "com.corvane.motrel.pairings";
inline constexpr const char *kMVKKeychainService = "motrel-pairing";
inline constexpr const char *kMVKPairingsKey = "pairings";
inline constexpr const char *MVKVehicleStoreAvailabilityDidChangeNotification =
    "MVKVehicleStoreAvailabilityDidChangeNotification";

class MVKVehicleStoreAvailability {
public:
    // The first call reads "unlocked since boot"; later calls answer the kept value.
    static bool isVehicleStoreAvailable();
    // Waits for the first unlock: its notification in this process and its launch event.
    static void registerForAvailabilityEvent();
    static void handleAvailabilityEvent();
    static std::string notifydEventName();
};

class MVKVehicleStore {
public:
    // (new vehicle, stored vehicle) -> the vehicle to store.
    using MergePolicy = std::function<MVKVehicle(const MVKVehicle &, const MVKVehicle &)>;

    MVKVehicleStore();
    ~MVKVehicleStore();
    MVKVehicleStore(const MVKVehicleStore &) = delete;
    MVKVehicleStore &operator=(const MVKVehicleStore &) = delete;

    std::optional<MVKVehicle> saveVehicle(const MVKVehicle &vehicle, const MergePolicy &policy = nullptr);
    bool removeVehicle(const MVKVehicle &vehicle);
    // None while the store is unavailable; in the order of the "pairings" keys.
    std::optional<std::vector<MVKVehicle>> allStoredVehicles() const;
    static void postPairingsDidChangeNotification();

    // ---- Class routines ----
    static platform::Value itemClassAttributes();
    static std::optional<platform::Value> identifyingAttributes(const MVKVehicle &vehicle);
    static platform::Value vehicleAttributes(const MVKVehicle &vehicle);
    static std::optional<platform::Value> creationAttributes(const MVKVehicle &vehicle);
    static bool addOrUpdateKeychainItem(const MVKVehicle &vehicle);
    static bool removeKeychainItem(const MVKVehicle &vehicle);
    static std::optional<platform::Value> keychainItem(const platform::Value &identifying);
    static std::optional<platform::Value::Array> allKeychainItems();
    static platform::Value preferenceAttributes(const MVKVehicle &vehicle);
    static void applyPreferenceAttributes(const platform::Value &entry, MVKVehicle &vehicle);
    static platform::Value::Dictionary allPreferencePairings();
    static bool addPreferencePairing(const MVKVehicle &vehicle);
    static bool removePreferencePairing(const MVKVehicle &vehicle);
    // Cars from keychain items and pairings as the rebuild reads them (the fuzzer and bench feed it).
    static std::vector<MVKVehicle> vehiclesFrom(platform::Value::Array items,
                                                const platform::Value::Dictionary &pairings);

private:
    platform::ObserverToken availability_;
};

} // namespace motraviad
