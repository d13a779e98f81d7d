// The store's two records: the keychain item and the "pairings" preference entry.
#include <motraviad/vehicle_store.h>

#include <Motravia/preferences.h>
#include <Motravia/resources.h>

#include <security/keychain.h>

namespace motraviad {

using platform::Value;
namespace kc = platform::security::keychain;
using platform::security::SecurityStatus;

namespace {

std::string shown(const Value &attributes) {
    // Item data is a certificate serial, not a secret, yet the keychain's own rule keeps data out
    // of logs; the identifying attributes say which item.
    Value copy = attributes;
    copy.erase(kc::kValueData);
    return copy.description();
}

// Packs the low 32 bits of the status, most significant byte first; anything above them is
// dropped. A status of 2 becomes the bytes 00 00 00 02, which statusFromGeneric in
// vehicle_store.cpp turns back into 2, so the two must keep the same byte order.
platform::Data bigEndian(int64_t status) {
    const auto u = static_cast<uint32_t>(status);
    return {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}

// Replaces the whole pairings entry, so the caller must pass every pairing that is to survive, not
// just the changed one. The vehicle and the failure text serve the log line alone.
bool writePairings(const Value::Dictionary &pairings, const MVKVehicle &vehicle, const char *failure) {
    auto status = Motravia::MVKSetPreference(kMVKPairingsKey, Value(pairings),
                                             Motravia::MVKPreferencesNotMigratedDomain);
    if (status.ok() && Motravia::MVKSynchronizePreferences(Motravia::MVKPreferencesNotMigratedDomain))
        return true;
    Motravia::MVKLog(std::string(failure) + vehicle.identifier.uuidString() + " " +
                     vehicle.vehicleName.value_or("(null)"));
    return false;
}

} // namespace

// Holds no account, so as a query it covers every car's item under this service and access group;
// identifyingAttributes narrows it to one car.
Value MVKVehicleStore::itemClassAttributes() {
    return Value::dictionary({{kc::kClass, kc::kClassGenericPassword},
                              {kc::kAttrAccessGroup, kMVKKeychainAccessGroup},
                              {kc::kAttrService, kMVKKeychainService}});
}

std::optional<Value> MVKVehicleStore::identifyingAttributes(const MVKVehicle &vehicle) {
    std::string account = vehicle.identifier.uuidString();
    // Without an account the query would match the whole service, and removeKeychainItem would
    // then delete every car's item.
    if (account.empty())
        return std::nullopt;
    Value attributes = itemClassAttributes();
    attributes.set(kc::kAttrAccount, account);
    return attributes;
}

// The part of an item that may change after creation. An absent name or serial adds no key, so an
// update passes nothing for it, while the pairing status is written each time.
Value MVKVehicleStore::vehicleAttributes(const MVKVehicle &vehicle) {
    Value attributes = Value::dictionary();
    if (vehicle.vehicleName)
        attributes.set(kc::kAttrLabel, *vehicle.vehicleName);
    if (vehicle.certificateSerialNumber)
        attributes.set(kc::kValueData, *vehicle.certificateSerialNumber);
    attributes.set(kc::kAttrGeneric, bigEndian(vehicle.pairingStatus));
    return attributes;
}

std::optional<Value> MVKVehicleStore::creationAttributes(const MVKVehicle &vehicle) {
    auto attributes = identifyingAttributes(vehicle);
    if (!attributes)
        return std::nullopt;
    const Value own = vehicleAttributes(vehicle);
    // The two sets of keys don't overlap (class, group, service and account against label, data
    // and generic), so this loop cannot overwrite the identity.
    for (const auto &[key, value] : *own.asDictionary())
        attributes->set(key, value);
    // Lets the item be read while the device is locked, once it has been unlocked since boot, and
    // keeps it from moving to another device. The update path never passes this key.
    attributes->set(kc::kAttrAccessible, kc::kAccessibleAfterFirstUnlockThisDeviceOnly);
    return attributes;
}

// Gives nothing back both when no item matches and when the lookup fails; the logged status tells
// the two apart.
std::optional<Value> MVKVehicleStore::keychainItem(const Value &identifying) {
    Value query = identifying;
    query.set(kc::kReturnAttributes, true);
    query.set(kc::kReturnData, true);
    query.set(kc::kMatchLimit, kc::kMatchLimitOne);
    Value result;
    SecurityStatus status = kc::copyMatching(query, &result);
    if (status != platform::security::kStatusSuccess || !result.isDictionary()) {
        Motravia::MVKLog("No vehicle found for keychain query: " + shown(identifying) +
                         " error: " + std::to_string(status));
        return std::nullopt;
    }
    Motravia::MVKLog("Found a queried keychain item: " + shown(identifying));
    return result;
}

std::optional<Value::Array> MVKVehicleStore::allKeychainItems() {
    Value query = itemClassAttributes();
    query.set(kc::kReturnAttributes, true);
    query.set(kc::kReturnData, true);
    // Asking for all matches makes the result an array, where the single match in keychainItem is
    // a dictionary, hence the different type checks.
    query.set(kc::kMatchLimit, kc::kMatchLimitAll);
    Value result;
    SecurityStatus status = kc::copyMatching(query, &result);
    if (status != platform::security::kStatusSuccess || !result.isArray()) {
        Motravia::MVKLog("No vehicles found for keychain query: " + shown(itemClassAttributes()) +
                         " error: " + std::to_string(status));
        return std::nullopt;
    }
    Motravia::MVKLog("Found queried keychain items: " + std::to_string(result.size()) + " for " +
                     shown(itemClassAttributes()));
    return std::move(*result.asArray());
}

bool MVKVehicleStore::addOrUpdateKeychainItem(const MVKVehicle &vehicle) {
    auto identifying = identifyingAttributes(vehicle);
    if (!identifying)
        return false;
    // The lookup picks the path: an add would be refused as a duplicate if the item existed, and
    // an update would find nothing if it did not.
    if (keychainItem(*identifying)) {
        SecurityStatus status = kc::updateItems(*identifying, vehicleAttributes(vehicle));
        if (status == platform::security::kStatusSuccess) {
            Motravia::MVKLog("Updated a keychain item: " + shown(*identifying));
            return true;
        }
        Motravia::MVKLog("Failed to update a keychain item: " + shown(*identifying) +
                         "  error: " + std::to_string(status));
        return false;
    }
    auto creation = creationAttributes(vehicle);
    // creationAttributes comes back empty only when identifyingAttributes does, and that was ruled
    // out above for the same vehicle.
    SecurityStatus status = kc::addItem(*creation);
    if (status == platform::security::kStatusSuccess) {
        Motravia::MVKLog("Created a keychain item: " + shown(*identifying));
        return true;
    }
    Motravia::MVKLog("Failed to create a keychain item: " + shown(*identifying) +
                     " error: " + std::to_string(status));
    return false;
}

// Every status but success gives false, including the one for no matching item.
bool MVKVehicleStore::removeKeychainItem(const MVKVehicle &vehicle) {
    auto identifying = identifyingAttributes(vehicle);
    if (!identifying)
        return false;
    SecurityStatus status = kc::deleteItems(*identifying);
    if (status == platform::security::kStatusSuccess) {
        Motravia::MVKLog("Deleted keychain items matching: " + shown(*identifying));
        return true;
    }
    Motravia::MVKLog("Failed to delete keychain items matching: " + shown(*identifying) +
                     " error: " + std::to_string(status));
    return false;
}

Value MVKVehicleStore::preferenceAttributes(const MVKVehicle &vehicle) {
    Value entry = Value::dictionary();
    if (vehicle.vehicleName)
        entry.set("name", *vehicle.vehicleName);
    if (vehicle.bluetoothAddress)
        entry.set("bluetoothAddress", *vehicle.bluetoothAddress);
    if (vehicle.motrelWiFiUUID)
        entry.set("motrelWiFiUUID", *vehicle.motrelWiFiUUID);
    return entry;
}

// The reverse of preferenceAttributes. A key that isn't there as text leaves the vehicle's field
// as it was.
void MVKVehicleStore::applyPreferenceAttributes(const Value &entry, MVKVehicle &vehicle) {
    if (const std::string *name = entry["name"].asText())
        vehicle.vehicleName = *name;
    if (const std::string *address = entry["bluetoothAddress"].asText())
        vehicle.bluetoothAddress = *address;
    if (const std::string *wifi = entry["motrelWiFiUUID"].asText())
        vehicle.motrelWiFiUUID = *wifi;
}

Value::Dictionary MVKVehicleStore::allPreferencePairings() {
    Motravia::MVKSynchronizePreferences(Motravia::MVKPreferencesNotMigratedDomain);
    auto value = Motravia::MVKCopyPreference(kMVKPairingsKey, Motravia::MVKPreferencesNotMigratedDomain);
    // A missing entry and one of the wrong type both read as no pairings, so addPreferencePairing
    // can start from an empty dictionary.
    if (!value || !value->asDictionary())
        return {};
    return std::move(*value->asDictionary());
}

bool MVKVehicleStore::addPreferencePairing(const MVKVehicle &vehicle) {
    std::string key = vehicle.identifier.uuidString();
    if (key.empty())
        return false;
    Value::Dictionary pairings = allPreferencePairings();
    // The new entry takes the place of the old one whole: a field the vehicle lacks disappears
    // from it. Any merging with the stored car has to happen before this call, as in saveVehicle.
    pairings.insert_or_assign(key, preferenceAttributes(vehicle));
    return writePairings(pairings, vehicle, "Failed to save vehicle preferences: ");
}

bool MVKVehicleStore::removePreferencePairing(const MVKVehicle &vehicle) {
    Value::Dictionary pairings = allPreferencePairings();
    // Erasing an absent key does nothing and the write still goes ahead, so a car with no pairing
    // gives true if the write succeeds.
    pairings.erase(vehicle.identifier.uuidString());
    return writePairings(pairings, vehicle, "Failed to remove vehicle preferences: ");
}

} // namespace motraviad
