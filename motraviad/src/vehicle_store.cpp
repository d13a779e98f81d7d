// Saving, removing and rebuilding cars from their two halves.
#include <motraviad/vehicle_store.h>

#include <Motravia/resources.h>
#include <Motravia/service.h>

#include <dispatch/queue.h>
#include <xpc/notify.h>

#include <security/keychain.h>

#include <string_view>
#include <unordered_map>

namespace motraviad {

using platform::Value;
namespace kc = platform::security::keychain;

namespace {

// Undoes bigEndian: the bytes 00 00 00 02 give 2. A value that is missing, not data or shorter
// than four bytes gives 0, and bytes past the fourth are ignored.
int64_t statusFromGeneric(const Value *generic) {
    const platform::Data *bytes = generic ? generic->asData() : nullptr;
    if (!bytes || bytes->size() < 4)
        return 0;
    // Each byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by
    // 24 would not fit a signed int.
    return static_cast<int64_t>((uint32_t((*bytes)[0]) << 24) | (uint32_t((*bytes)[1]) << 16) |
                                (uint32_t((*bytes)[2]) << 8) | uint32_t((*bytes)[3]));
}

} // namespace

MVKVehicleStore::MVKVehicleStore() {
    availability_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(MVKVehicleStoreAvailabilityDidChangeNotification), nullptr,
        [this](const platform::Notification &) {
            auto vehicles = allStoredVehicles();
            // The list is absent while the store is unavailable, so listeners are told only when
            // there are cars to read.
            if (vehicles && !vehicles->empty())
                postPairingsDidChangeNotification();
        },
        platform::Queue::main());
}

// The observer's closure holds this, so it must not outlive the store.
MVKVehicleStore::~MVKVehicleStore() { availability_.remove(); }

void MVKVehicleStore::postPairingsDidChangeNotification() {
    platform::xpc::distributed::post(Motravia::MVKPairedVehiclesDidChangeNotification);
}

std::optional<MVKVehicle> MVKVehicleStore::saveVehicle(const MVKVehicle &vehicle, const MergePolicy &policy) {
    // The serial is what matches a car to its stored record, so a car without one is turned away.
    if (!MVKVehicleStoreAvailability::isVehicleStoreAvailable() || !vehicle.certificateSerialNumber)
        return std::nullopt;
    MVKVehicle toStore = vehicle;
    if (auto stored = allStoredVehicles())
        for (const MVKVehicle &candidate : *stored)
            if (candidate.certificateSerialNumber == vehicle.certificateSerialNumber) {
                if (policy) {
                    toStore = policy(vehicle, candidate);
                } else {
                    // Without a policy the stored car is the base and the new one is merged into
                    // it, while a policy's result is stored as it is.
                    toStore = candidate;
                    toStore.mergeAttributesFromVehicle(vehicle);
                }
                break;
            }
    // Both halves are written before either result is looked at, so one failing does not stop the
    // other. An empty return can therefore follow a half that was saved, and the notification goes
    // out in either case.
    const bool preferences = addPreferencePairing(toStore);
    const bool keychain = addOrUpdateKeychainItem(toStore);
    postPairingsDidChangeNotification();
    if (!preferences || !keychain)
        return std::nullopt;
    return toStore;
}

bool MVKVehicleStore::removeVehicle(const MVKVehicle &vehicle) {
    if (!MVKVehicleStoreAvailability::isVehicleStoreAvailable())
        return false;
    // The results are taken separately, because && on the calls themselves would skip the keychain
    // when the preferences fail.
    const bool preferences = removePreferencePairing(vehicle);
    const bool keychain = removeKeychainItem(vehicle);
    postPairingsDidChangeNotification();
    return preferences && keychain;
}

// An empty optional means the store is unavailable; an available store with no keychain items
// gives an empty list.
std::optional<std::vector<MVKVehicle>> MVKVehicleStore::allStoredVehicles() const {
    if (!MVKVehicleStoreAvailability::isVehicleStoreAvailable())
        return std::nullopt;
    auto items = allKeychainItems();
    return vehiclesFrom(items ? std::move(*items) : Value::Array{}, allPreferencePairings());
}

// A car comes out only if it has both halves. The pairings drive the loop, so an item with no
// pairing is left out silently and a pairing with no item is logged and skipped.
std::vector<MVKVehicle> MVKVehicleStore::vehiclesFrom(Value::Array items, const Value::Dictionary &pairings) {
    // Items by account, in list order: the rebuild takes the first one left for each pairing.
    struct Positions {
        std::vector<size_t> items;
        size_t taken = 0;
    };
    // The keys are views into strings owned by items, so items must stay unmodified while this map
    // is in use.
    std::unordered_map<std::string_view, Positions> byAccount;
    byAccount.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        if (const std::string *account = items[i][kc::kAttrAccount].asText())
            byAccount[*account].items.push_back(i);
    std::vector<MVKVehicle> out;
    for (const auto &[uuid, entry] : pairings) {
        auto found = byAccount.find(uuid);
        if (found == byAccount.end() || found->second.taken == found->second.items.size()) {
            Motravia::MVKLog("No matching keychain item for " + uuid + " (" + entry["name"].textOr("(null)") +
                             ")");
            continue;
        }
        // With items for accounts B, A, A, the positions for A are 1 and 2, and pairing A takes
        // item 1.
        const Value &item = items[found->second.items[found->second.taken++]];
        std::optional<platform::Data> serial;
        if (const platform::Data *data = item[kc::kValueData].asData())
            serial = *data;
        const int64_t status = statusFromGeneric(item.find(kc::kAttrGeneric));
        auto identifier = platform::UUID::fromString(uuid);
        if (!identifier) {
            Motravia::MVKLog("Failed to create vehicle identifier: " + uuid);
            continue;
        }
        auto vehicle = MVKVehicle::initWithIdentifier(*identifier, serial);
        if (!vehicle) {
            Motravia::MVKLog("Failed to reconstruct vehicle with " + uuid + " (" +
                             entry["name"].textOr("(null)") + ")");
            continue;
        }
        vehicle->pairingStatus = status;
        applyPreferenceAttributes(entry, *vehicle);
        out.push_back(std::move(*vehicle));
    }
    return out;
}

} // namespace motraviad
