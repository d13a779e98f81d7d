// The radio managers as far as this build's radio libraries carry them: the Bluetooth library's
// session, device lists and pairing agent and the Wi-Fi client's known networks are not offered
// yet, so a manager finds no car and keeps no network.
#include <motraviad/car_managers.h>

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
    return std::make_shared<MVKBluetoothCarManager>();
}
std::shared_ptr<MVKWiFiCarManager> makeWiFiCarManager() { return std::make_shared<MVKWiFiCarManager>(); }

} // namespace motraviad
