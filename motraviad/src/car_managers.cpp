// The managers' defaults (no car, no network) and the managers the daemon runs with, over the
// platform's Bluetooth and Wi-Fi libraries.
#include <motraviad/car_managers.h>

#include "platform_clients.h"

namespace motraviad {

std::set<std::string> MVKBluetoothCarManager::connectedCarBluetoothAddresses() { return {}; }
bool MVKBluetoothCarManager::unpairWithBluetoothAddress(const std::string &) { return false; }

std::optional<platform::Value> MVKWiFiCarManager::networkForMotrelUUID(const std::string &) {
    return std::nullopt;
}
bool MVKWiFiCarManager::saveNetworkCredentials(const platform::Value &, const std::optional<std::string> &) {
    return false;
}
bool MVKWiFiCarManager::removeNetworkCredentialsForMotrelUUID(const std::string &) { return false; }

std::shared_ptr<MVKBluetoothCarManager> makeBluetoothCarManager() {
    return std::make_shared<MVKBluetoothClientCarManager>(makePlatformBluetoothClient());
}
std::shared_ptr<MVKWiFiCarManager> makeWiFiCarManager() {
    return std::make_shared<MVKWiFiClientCarManager>(makePlatformWiFiClient());
}

} // namespace motraviad
