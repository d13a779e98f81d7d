// The agent's fields, its events and the nine operations.
#include <motraviad/service_agent.h>

#include <Motravia/resources.h>
#include <Motravia/service.h>

#include <xpc/notify.h>

#include <algorithm>

namespace motraviad {

using platform::Value;
using namespace Motravia;

platform::Error MVKServiceError(int64_t code) { return platform::Error(kMVKMotraviaErrorDomain, code); }

MVKMotraviaServiceAgent::MVKMotraviaServiceAgent(std::shared_ptr<MVKBluetoothCarManager> bluetooth,
                                                 std::shared_ptr<MVKWiFiCarManager> wifi)
    : bluetoothManager_(std::move(bluetooth)), wifiManager_(std::move(wifi)) {}

std::shared_ptr<MVKMotraviaServiceAgent>
MVKMotraviaServiceAgent::create(std::shared_ptr<MVKBluetoothCarManager> bluetooth,
                                std::shared_ptr<MVKWiFiCarManager> wifi) {
    std::shared_ptr<MVKMotraviaServiceAgent> agent(
        new MVKMotraviaServiceAgent(std::move(bluetooth), std::move(wifi)));
    agent->start();
    return agent;
}

void MVKMotraviaServiceAgent::start() {
    std::weak_ptr<MVKMotraviaServiceAgent> weak = weak_from_this();
    auto onMain = [weak](auto member) {
        return [weak, member](const MVKVehicleAccessory &a) {
            if (auto self = weak.lock())
                member(*self, a);
        };
    };
    MVKVehicleAccessoryManagerDelegate delegate;
    delegate.accessoryDidConnect = onMain([](MVKMotraviaServiceAgent &self, const MVKVehicleAccessory &a) {
        self.handleMotrelAttachedAccessories({a});
    });
    delegate.accessoryDidUpdate = onMain([](MVKMotraviaServiceAgent &self, const MVKVehicleAccessory &a) {
        self.updateVehiclesMatchingAccessories({a});
    });
    delegate.accessoryDidDisconnect = onMain([](MVKMotraviaServiceAgent &self, const MVKVehicleAccessory &a) {
        self.dismissApprovalAlertForVehicleAccessory(a);
    });
    accessoryManager_ = MVKVehicleAccessoryManager::create(std::move(delegate), platform::Queue::main());
    vehicleStore_ = std::make_unique<MVKVehicleStore>();
    preferencesManager_ = std::make_unique<MVKMotrelPreferences>(
        [weak] {
            if (auto self = weak.lock())
                self->handleMotrelAllowedDidChange();
        },
        platform::Queue::main());
    bulletinProvider_ = MVKBulletinDataProvider::create();
    availability_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(MVKVehicleStoreAvailabilityDidChangeNotification), nullptr,
        [weak](const platform::Notification &) {
            if (auto self = weak.lock())
                self->handleVehicleStoreAvailabiltyDidChange();
        },
        platform::Queue::main());
}

MVKMotraviaServiceAgent::~MVKMotraviaServiceAgent() {
    availability_.remove();
    if (bulletinProvider_)
        bulletinProvider_->invalidate();
}

bool MVKMotraviaServiceAgent::isRestricted(std::optional<platform::Error> &error) {
    if (MVKMotrelPreferences().isMotrelAllowed())
        return false;
    error = MVKServiceError(kMVKErrorRestricted);
    return true;
}

bool MVKMotraviaServiceAgent::isVehicleActionable(const MVKVehicle &vehicle) {
    return vehicle.pairingStatus != kMVKPairingStatusDeclined;
}

std::vector<MVKVehicle> MVKMotraviaServiceAgent::storedVehicles() {
    return vehicleStore_->allStoredVehicles().value_or(std::vector<MVKVehicle>{});
}

std::optional<MVKVehicle> MVKMotraviaServiceAgent::vehicleForBluetoothAddress(const std::string &address) {
    for (auto &v : storedVehicles())
        if (v.bluetoothAddress && *v.bluetoothAddress == address)
            return v;
    return std::nullopt;
}

std::vector<MVKVehicle> MVKMotraviaServiceAgent::actionableVehiclesConnectedOnBluetooth() {
    std::vector<MVKVehicle> out;
    for (const auto &address : bluetoothManager_->connectedCarBluetoothAddresses())
        if (auto v = vehicleForBluetoothAddress(address); v && isVehicleActionable(*v))
            out.push_back(*v);
    return out;
}

namespace {

bool postCarNotification(const MVKVehicle &vehicle, const char *log) {
    if (!vehicle.motrelWiFiUUID)
        return false;
    MVKLog(std::string(log) + Value::dictionary({{"MOTREL_UUID", *vehicle.motrelWiFiUUID}}).description());
    platform::xpc::notify::post(kMVKInCarNotification);
    return true;
}

} // namespace

bool MVKMotraviaServiceAgent::postInCarNotificationForVehicle(const MVKVehicle &vehicle) {
    return postCarNotification(vehicle, "Sending Quorvel in-car wifi notification ");
}

bool MVKMotraviaServiceAgent::postOutOfCarNotificationForVehicle(const MVKVehicle &vehicle) {
    return postCarNotification(vehicle, "Sending Quorvel out-of-car wifi notification ");
}

std::optional<MVKVehicle> MVKMotraviaServiceAgent::saveVehicle(const MVKVehicle &vehicle) {
    auto stored = vehicleStore_->saveVehicle(vehicle);
    if (vehicle.motrelWiFiUUID && !isVehicleActionable(vehicle) &&
        !wifiManager_->removeNetworkCredentialsForMotrelUUID(*vehicle.motrelWiFiUUID))
        MVKLog("Failed to remove WiFi credentials for vehicle " + vehicle.identifier.uuidString());
    return stored;
}

bool MVKMotraviaServiceAgent::removeVehicle(const MVKVehicle &vehicle) {
    bool removed = vehicleStore_->removeVehicle(vehicle);
    if (vehicle.motrelWiFiUUID)
        removed = wifiManager_->removeNetworkCredentialsForMotrelUUID(*vehicle.motrelWiFiUUID) && removed;
    if (vehicle.bluetoothAddress)
        removed = bluetoothManager_->unpairWithBluetoothAddress(*vehicle.bluetoothAddress) && removed;
    return removed;
}

std::optional<std::vector<MVKVehicle>> MVKMotraviaServiceAgent::fetchAllVehicles() {
    return vehicleStore_->allStoredVehicles();
}

MVKOperationReply
MVKMotraviaServiceAgent::handleDidConnectBluetoothAddress(const std::optional<std::string> &address) {
    MVKOperationReply reply{{Value(false), Value()}, std::nullopt};
    if (isRestricted(reply.error))
        return reply;
    if (!address)
        return reply;
    if (auto v = vehicleForBluetoothAddress(*address); v && isVehicleActionable(*v)) {
        if (v->motrelWiFiUUID)
            reply.values[1] = Value(*v->motrelWiFiUUID);
        reply.values[0] = Value(postInCarNotificationForVehicle(*v));
    }
    return reply;
}

bool MVKMotraviaServiceAgent::handleDidDisconnectBluetoothAddress(const std::optional<std::string> &address) {
    if (!address)
        return false;
    auto v = vehicleForBluetoothAddress(*address);
    return v && postOutOfCarNotificationForVehicle(*v);
}

MVKOperationReply MVKMotraviaServiceAgent::isBluetoothInCar() {
    MVKOperationReply reply{{Value(false), Value()}, std::nullopt};
    if (isRestricted(reply.error))
        return reply;
    auto cars = actionableVehiclesConnectedOnBluetooth();
    if (!cars.empty()) {
        reply.values[0] = Value(true);
        if (cars.front().motrelWiFiUUID)
            reply.values[1] = Value(*cars.front().motrelWiFiUUID);
    }
    return reply;
}

MVKOperationReply MVKMotraviaServiceAgent::saveWiFiCredentials(uint32_t connectionIdentifier,
                                                               const Value &credentials) {
    MVKOperationReply reply{{Value(false), Value()}, std::nullopt};
    if (isRestricted(reply.error))
        return reply;
    auto accessory = accessoryManager_->vehicleAccessoryForQuorvelConnectionIdentifier(connectionIdentifier);
    if (!accessory) {
        MVKLog("Failed to find a connected accessory with connection ID: " +
               std::to_string(connectionIdentifier));
        reply.error = MVKServiceError(kMVKErrorNoAccessory);
        return reply;
    }
    // A security type other than open (0 or absent), WEP (1) or WPA (2) is no network this phone
    // can join; refusing it keeps a car from being saved with a network that was never made.
    const Value &security = credentials[kMVKCredentialsSecurityType];
    if (!security.isNull()) {
        auto type = security.asInt64();
        if (!security.isNumber() || !type || *type < 0 || *type > 2) {
            reply.error = MVKServiceError(kMVKErrorSaveFailed);
            return reply;
        }
    }
    std::optional<MVKVehicle> vehicle;
    for (auto &v : storedVehicles())
        if (v.certificateSerialNumber && v.certificateSerialNumber == accessory->certificateSerialNumber) {
            vehicle = v;
            break;
        }
    if (vehicle && !isVehicleActionable(*vehicle)) {
        MVKLog("Ignoring WiFi credentials for vehicle " + vehicle->identifier.uuidString());
        reply.error = MVKServiceError(kMVKErrorNoAccessory);
        return reply;
    }
    if (!vehicle)
        vehicle = MVKVehicle::vehicleForVehicleAccessory(*accessory);
    if (!vehicle->motrelWiFiUUID)
        vehicle->motrelWiFiUUID = platform::UUID::random().uuidString();
    auto stored = vehicleStore_->saveVehicle(*vehicle);
    if (!stored) {
        MVKLog("Failed to update vehicle " + vehicle->identifier.uuidString());
        reply.error = MVKServiceError(kMVKErrorSaveFailed);
        return reply;
    }
    if (!wifiManager_->saveNetworkCredentials(credentials, stored->motrelWiFiUUID)) {
        MVKLog("Failed to save WiFi credentials for vehicle " + stored->identifier.uuidString());
        reply.error = MVKServiceError(kMVKErrorSaveFailed);
        return reply;
    }
    postInCarNotificationForVehicle(*stored);
    reply.values = {Value(true), Value(*stored->motrelWiFiUUID)};
    return reply;
}

MVKOperationReply
MVKMotraviaServiceAgent::allowsConnectionsForWiFiUUID(const std::optional<std::string> &uuid) {
    MVKOperationReply reply{{Value(true)}, std::nullopt};
    if (isRestricted(reply.error)) {
        reply.values[0] = Value(false);
        return reply;
    }
    if (!uuid)
        return reply;
    for (const auto &v : storedVehicles())
        if (v.motrelWiFiUUID == uuid && v.pairingStatus == kMVKPairingStatusDeclined) {
            reply.values[0] = Value(false);
            break;
        }
    return reply;
}

MVKOperationReply
MVKMotraviaServiceAgent::isPairedWithCertificateSerial(const std::optional<platform::Data> &serial) {
    MVKOperationReply reply{{Value(false)}, std::nullopt};
    if (isRestricted(reply.error) || !serial)
        return reply;
    for (const auto &v : storedVehicles())
        if (v.certificateSerialNumber == serial) {
            reply.values[0] = Value(v.isPaired());
            break;
        }
    return reply;
}

} // namespace motraviad
