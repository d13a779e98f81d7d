// Known networks over their list file, and their passwords in the keychain.
#include <wifi/known_networks.h>

#include <hardware/simulator.h>

#include <foundation/files.h>
#include <foundation/plist.h>
#include <security/keychain.h>

#include <map>
#include <mutex>

namespace wifi {

using platform::Value;
namespace kc = platform::security::keychain;

namespace {

// Maps handles to property dictionaries for this process. Entries are not erased, so a handle
// still works after its network has been removed from the list file.
struct Networks {
    std::mutex mutex;
    std::map<Network, Value> properties;
    // Starting at 1 keeps 0 from naming a network.
    Network next = 1;
};

Networks &networks() {
    // Allocated once and never freed, so the map and its mutex remain usable while other static
    // objects are destroyed at exit.
    static Networks *n = new Networks;
    return *n;
}

// A missing, unreadable or malformed file reads as an empty list; callers cannot tell these cases
// from a list without networks.
Value::Array readList() {
    auto bytes = platform::files::readFile(kKnownNetworksFile);
    if (!bytes.ok())
        return {};
    auto value = platform::plist::readValue(*bytes);
    if (!value.ok() || !(*value)["networks"].asArray())
        return {};
    return *(*value)["networks"].asArray();
}

// Replaces the whole file, so callers pass the complete list and not just the change.
bool writeList(const Value::Array &list) {
    if (hardware::Simulator::shared().shouldFail("wifi.writeNetworks"))
        return false;
    (void)platform::files::createFolder("/var/db/wifi");
    auto bytes =
        platform::plist::write(Value::dictionary({{"networks", Value(list)}}), platform::plist::Format::XML);
    return bytes.ok() && platform::files::writeAtomically(kKnownNetworksFile, *bytes).ok();
}

Network remember(const Value &properties) {
    Networks &n = networks();
    std::lock_guard lock(n.mutex);
    Network network = n.next++;
    n.properties[network] = properties;
    return network;
}

// None for an unknown handle or a name that is not text. It locks the mutex through
// networkGetProperty, so calling it with the mutex already held would deadlock.
std::optional<std::string> nameOf(Network network) {
    Value name = networkGetProperty(network, kNetworkName);
    return name.asText() ? std::optional<std::string>(*name.asText()) : std::nullopt;
}

// Class, service and account together single out one network's password. Reading, adding and
// deleting all start from this query, so they address the same item.
Value passwordQuery(const std::string &name) {
    return Value::dictionary({{kc::kClass, kc::kClassGenericPassword},
                              {kc::kAttrService, kPasswordService},
                              {kc::kAttrAccount, name}});
}

// The list without the network named `name`; `found` says whether it was there.
Value::Array without(const std::string &name, bool &found) {
    Value::Array kept;
    found = false;
    // Every entry with the name is dropped, not just the first: [Car, Home, Car] without Car
    // leaves [Home].
    for (const Value &item : readList()) {
        if (item[kNetworkName] == Value(name))
            found = true;
        else
            kept.push_back(item);
    }
    return kept;
}

} // namespace

// Each call reads the file again and makes new handles, so two calls over a list of one network
// return two different ids. Entries without a text name are skipped.
std::vector<Network> copyKnownNetworks() {
    std::vector<Network> out;
    for (const Value &item : readList())
        if (item[kNetworkName].asText())
            out.push_back(remember(item));
    return out;
}

std::optional<Network> networkCreate(const Value &properties) {
    // The simulator is asked last, so properties that are refused anyway never reach shouldFail.
    if (!properties.isDictionary() || !properties[kNetworkName].asText() ||
        hardware::Simulator::shared().shouldFail("wifi.createNetwork"))
        return std::nullopt;
    return remember(properties);
}

Value networkGetProperty(Network network, const std::string &key) {
    Networks &n = networks();
    std::lock_guard lock(n.mutex);
    auto it = n.properties.find(network);
    // An unknown handle gives an empty Value instead of an error, which makes nameOf answer none
    // and the WEP and WPA checks answer false.
    return it == n.properties.end() ? Value() : it->second[key];
}

void networkSetProperty(Network network, const std::string &key, const Value &value) {
    Networks &n = networks();
    std::lock_guard lock(n.mutex);
    auto it = n.properties.find(network);
    if (it != n.properties.end())
        it->second.set(key, value);
}

bool networkIsWEP(Network network) { return networkGetProperty(network, "WEP").asBool().value_or(false); }
bool networkIsWPA(Network network) { return networkGetProperty(network, "WPA").asBool().value_or(false); }

void networkSetWEP(Network network) {
    networkSetProperty(network, "WEP", true);
    networkSetProperty(network, "WPA", false);
}

void networkSetWPA(Network network) {
    networkSetProperty(network, "WPA", true);
    networkSetProperty(network, "WEP", false);
}

std::optional<std::string> networkCopyPassword(Network network) {
    auto name = nameOf(network);
    if (!name)
        return std::nullopt;
    Value query = passwordQuery(*name);
    query.set(kc::kReturnData, true);
    Value result;
    if (kc::copyMatching(query, &result) != platform::security::kStatusSuccess || !result.asData())
        return std::nullopt;
    return std::string(result.asData()->begin(), result.asData()->end());
}

bool networkSetPassword(Network network, const std::string &password, bool syncable) {
    auto name = nameOf(network);
    if (!name)
        return false;
    (void)kc::deleteItems(passwordQuery(*name));
    // The delete above clears any earlier password so that the add does not meet an existing item.
    // Its result is ignored because on a first set there is nothing to delete.
    Value attributes = passwordQuery(*name);
    attributes.set(kc::kAttrAccessible, syncable ? kc::kAccessibleAfterFirstUnlock
                                                 : kc::kAccessibleAfterFirstUnlockThisDeviceOnly);
    attributes.set(kc::kValueData, platform::Data(password.begin(), password.end()));
    return kc::addItem(attributes) == platform::security::kStatusSuccess;
}

bool networkRemovePassword(Network network) {
    auto name = nameOf(network);
    // Also false when the network has no stored password, because the delete then finds no item.
    return name && kc::deleteItems(passwordQuery(*name)) == platform::security::kStatusSuccess;
}

bool addKnownNetwork(Network network) {
    Networks &n = networks();
    Value properties;
    {
        // The lock covers only the copy, so the file is read and written without blocking other
        // handle calls.
        std::lock_guard lock(n.mutex);
        auto it = n.properties.find(network);
        if (it == n.properties.end())
            return false;
        properties = it->second;
    }
    properties.erase("password"); // passwords live in the keychain only
    bool found = false;
    Value::Array list = without(*properties[kNetworkName].asText(), found);
    // A replaced network moves to the end: adding Car to [Car, Home] gives [Home, Car].
    list.push_back(properties);
    return writeList(list);
}

bool removeKnownNetwork(Network network) {
    auto name = nameOf(network);
    if (!name)
        return false;
    bool found = false;
    Value::Array list = without(*name, found);
    // Testing found first leaves the file untouched when no entry has the name.
    return found && writeList(list);
}

} // namespace wifi
