// What the service needs of the phone's radios: which connected Bluetooth devices are cars using
// the in-car service, forgetting a car's Bluetooth pairing, and keeping a car's Wi-Fi network
// (tagged "MOTREL_UUID") among the known networks with its password in the keychain.
//
// Invariants: every failure answers empty or false; passwords and credentials dictionaries never
// reach a log. Callers run on the main queue.
#pragma once

#include <foundation/value.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace motraviad {

class MVKBluetoothCarManager {
public:
    virtual ~MVKBluetoothCarManager() = default;
    // Addresses of the connected devices that support the in-car service.
    virtual std::set<std::string> connectedCarBluetoothAddresses();
    // True only when a paired device with that address was found and deleted.
    virtual bool unpairWithBluetoothAddress(const std::string &address);
};

class MVKWiFiCarManager {
public:
    virtual ~MVKWiFiCarManager() = default;
    // The known network's properties, or none.
    virtual std::optional<platform::Value> networkForMotrelUUID(const std::string &uuid);
    virtual bool saveNetworkCredentials(const platform::Value &credentials,
                                        const std::optional<std::string> &uuid);
    virtual bool removeNetworkCredentialsForMotrelUUID(const std::string &uuid);
    bool hasCredentialsForMotrelUUID(const std::string &uuid) {
        return networkForMotrelUUID(uuid).has_value();
    }
};

// The managers the daemon runs with.
std::shared_ptr<MVKBluetoothCarManager> makeBluetoothCarManager();
std::shared_ptr<MVKWiFiCarManager> makeWiFiCarManager();

} // namespace motraviad
