// The car-pairing agent: the single object behind "com.corvane.motravia.service". It answers the nine
// operations about stored cars, Bluetooth and Wi-Fi, asks the user about attached cars, and keeps the
// lock-screen bulletin up while any car waits.
//
// Invariants:
// - All state (the store, the approvals, the bulletin count) is touched on the main queue only; the
//   operations below run there.
// - An approval on the list holds one bulletin presentation and one XPC transaction until its
//   completion; a car is asked about once per outstanding alert.
// - Saving, removing and disconnecting work whether or not the feature is allowed, so a
//   restricted phone can still forget a car.
#pragma once

#include <motraviad/approval.h>
#include <motraviad/bulletin_provider.h>
#include <motraviad/car_managers.h>
#include <motraviad/vehicle_store.h>

#include <Motravia/accessory_manager.h>
#include <Motravia/preferences.h>

#include <xpc/service.h>

#include <foundation/error.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace motraviad {

using Motravia::MVKVehicleAccessory;

// What an operation replies: its values and its error (none: no error).
struct MVKOperationReply {
    std::vector<platform::Value> values;
    std::optional<platform::Error> error;
};

class MVKMotraviaServiceAgent : public std::enable_shared_from_this<MVKMotraviaServiceAgent> {
public:
    static std::shared_ptr<MVKMotraviaServiceAgent>
    create(std::shared_ptr<MVKBluetoothCarManager> bluetooth = makeBluetoothCarManager(),
           std::shared_ptr<MVKWiFiCarManager> wifi = makeWiFiCarManager());
    ~MVKMotraviaServiceAgent();

    // ---- The nine operations (main queue) ----
    std::optional<MVKVehicle> saveVehicle(const MVKVehicle &vehicle);
    bool removeVehicle(const MVKVehicle &vehicle);
    std::optional<std::vector<MVKVehicle>> fetchAllVehicles();
    MVKOperationReply handleDidConnectBluetoothAddress(const std::optional<std::string> &address);
    bool handleDidDisconnectBluetoothAddress(const std::optional<std::string> &address);
    MVKOperationReply isBluetoothInCar();
    MVKOperationReply saveWiFiCredentials(uint32_t connectionIdentifier, const platform::Value &credentials);
    MVKOperationReply allowsConnectionsForWiFiUUID(const std::optional<std::string> &uuid);
    MVKOperationReply isPairedWithCertificateSerial(const std::optional<platform::Data> &serial);

    // ---- Attach handling ----
    void handleMotrelAttached();
    void handleMotrelAttachedAccessories(const std::vector<MVKVehicleAccessory> &accessories);
    void updateVehiclesMatchingAccessories(const std::vector<MVKVehicleAccessory> &accessories);
    void handleMotrelAllowedDidChange();
    void handleVehicleStoreAvailabiltyDidChange();
    void dismissApprovalAlertForVehicleAccessory(const MVKVehicleAccessory &accessory);
    void dismissApprovalAlerts();

    std::optional<MVKVehicle> vehicleForBluetoothAddress(const std::string &address);
    std::vector<MVKVehicle> actionableVehiclesConnectedOnBluetooth();
    bool postInCarNotificationForVehicle(const MVKVehicle &vehicle);
    bool postOutOfCarNotificationForVehicle(const MVKVehicle &vehicle);

    MVKVehicleStore &vehicleStore() { return *vehicleStore_; }
    MVKBulletinDataProvider &bulletinProvider() { return *bulletinProvider_; }
    Motravia::MVKVehicleAccessoryManager &accessoryManager() { return *accessoryManager_; }
    size_t outstandingApprovalCount() const { return outstandingVehicleApprovals_.size(); }

    static bool isVehicleActionable(const MVKVehicle &vehicle);

private:
    MVKMotraviaServiceAgent(std::shared_ptr<MVKBluetoothCarManager> bluetooth,
                            std::shared_ptr<MVKWiFiCarManager> wifi);
    void start();
    // True (with code 1 in `error`) when the in-car feature is not allowed.
    static bool isRestricted(std::optional<platform::Error> &error);
    std::optional<std::set<platform::Data>> certificateSerialNumbersWithKnownPairing();
    std::optional<std::vector<MVKVehicleAccessory>>
    unknownPairingAccessoriesFromAccessories(const std::vector<MVKVehicleAccessory> &accessories);
    void presentApprovalAlertForVehicleAccessory(const MVKVehicleAccessory &accessory);
    void finishApproval(const std::shared_ptr<MVKOutstandingVehicleApproval> &approval, int result);
    std::vector<MVKVehicle> storedVehicles();

    std::shared_ptr<Motravia::MVKVehicleAccessoryManager> accessoryManager_;
    std::unique_ptr<MVKVehicleStore> vehicleStore_;
    std::unique_ptr<Motravia::MVKMotrelPreferences> preferencesManager_;
    std::shared_ptr<MVKBulletinDataProvider> bulletinProvider_;
    std::shared_ptr<MVKBluetoothCarManager> bluetoothManager_;
    std::shared_ptr<MVKWiFiCarManager> wifiManager_;
    struct Outstanding {
        std::shared_ptr<MVKOutstandingVehicleApproval> approval;
        std::unique_ptr<platform::xpc::Transaction> transaction;
    };
    std::vector<Outstanding> outstandingVehicleApprovals_;
    platform::ObserverToken availability_;
};

platform::Error MVKServiceError(int64_t code);

} // namespace motraviad
