// Known networks: the networks the phone joins by itself, kept in "/var/db/wifi/known-networks.plist"
// under the device root ({"networks": [properties]}, one per "SSID_STR"), and their passwords, kept
// in the keychain under service kPasswordService and the network's name, never in the list.
//
// A network is a handle on a property dictionary; a new one is made from properties and lives in
// this process until it is added. The WEP and WPA flags are the properties "WEP" and "WPA" (setting
// one clears the other).
//
// Calls the simulator can fail: "wifi.createNetwork", "wifi.writeNetworks".
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wifi {

using Network = uint64_t;

inline constexpr const char *kKnownNetworksFile = "/var/db/wifi/known-networks.plist";
inline constexpr const char *kPasswordService = "com.corvane.wifi.password";
inline constexpr const char *kNetworkName = "SSID_STR";

std::vector<Network> copyKnownNetworks();
// None unless the properties are a dictionary with a name.
std::optional<Network> networkCreate(const platform::Value &properties);
platform::Value networkGetProperty(Network network, const std::string &key);
void networkSetProperty(Network network, const std::string &key, const platform::Value &value);
bool networkIsWEP(Network network);
bool networkIsWPA(Network network);
void networkSetWEP(Network network);
void networkSetWPA(Network network);

std::optional<std::string> networkCopyPassword(Network network);
// A password that is not syncable stays on this device ("this device only" accessibility).
bool networkSetPassword(Network network, const std::string &password, bool syncable);
bool networkRemovePassword(Network network);

// Adding replaces a known network of the same name; removing answers false when none has it.
bool addKnownNetwork(Network network);
bool removeKnownNetwork(Network network);

} // namespace wifi
