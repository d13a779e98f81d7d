// A car's known network: found by its tag, kept when the credentials agree, else made again.
#include <motraviad/wifi_car_manager.h>

#include <Motravia/resources.h>
#include <Motravia/service.h>

namespace motraviad {

using platform::Value;
using namespace Motravia;

namespace {

constexpr const char *kMotrelUUID = "MOTREL_UUID";

// Anything but text becomes empty, so two missing values compare equal in unchanged.
std::optional<std::string> textOf(const Value &v) {
    return v.asText() ? std::optional<std::string>(*v.asText()) : std::nullopt;
}

} // namespace

// Searches the known networks one by one and returns the first whose tag equals the identifier.
std::optional<MVKWiFiClient::Network> MVKWiFiClientCarManager::network(const std::string &uuid) {
    for (auto n : client_->knownNetworks())
        if (client_->property(n, kMotrelUUID) == Value(uuid))
            return n;
    return std::nullopt;
}

std::optional<Value> MVKWiFiClientCarManager::networkForMotrelUUID(const std::string &uuid) {
    auto n = network(uuid);
    if (!n)
        return std::nullopt;
    return Value::dictionary(
        {{kMotrelUUID, uuid}, {kMVKCredentialsSSID, client_->property(*n, kMVKCredentialsSSID)}});
}

// Compares SSID, password and, for types 1 and 2, the kind of security. BSSID and channel are not
// looked at, so new values for them alone keep the old network.
bool MVKWiFiClientCarManager::unchanged(MVKWiFiClient::Network n, const Value &credentials) {
    if (textOf(client_->property(n, kMVKCredentialsSSID)) != textOf(credentials[kMVKCredentialsSSID]))
        return false;
    if (client_->password(n) != textOf(credentials[kMVKCredentialsPassword]))
        return false;
    const int64_t security = credentials[kMVKCredentialsSecurityType].asInt64().value_or(0);
    if (security == 1)
        return client_->isWEP(n);
    if (security == 2)
        return client_->isWPA(n);
    // Any other type, including a missing one read as 0, puts no demand on the stored network's
    // security.
    return true;
}

bool MVKWiFiClientCarManager::saveNetworkCredentials(const Value &credentials,
                                                     const std::optional<std::string> &uuid) {
    if (!uuid)
        return false;
    if (auto existing = network(*uuid)) {
        if (unchanged(*existing, credentials))
            return true;
        // The old network goes first: two with the same tag would leave network() returning
        // whichever comes first in the list.
        client_->removeKnownNetwork(*existing);
        client_->removePassword(*existing);
    }
    Value properties = Value::dictionary({{kMotrelUUID, *uuid}, {"MOTREL_NETWORK", true}, {"AP_MODE", 2}});
    // Null credentials are left out rather than set as null properties.
    for (const char *key : {kMVKCredentialsSSID, kMVKCredentialsBSSID, kMVKCredentialsChannel})
        if (!credentials[key].isNull())
            properties.set(key, credentials[key]);
    const bool hasChannel = !credentials[kMVKCredentialsChannel].isNull();
    if (!hasChannel)
        MVKLog("Channel information not present for Motrel network " +
               credentials[kMVKCredentialsSSID].textOr("(null)"));
    auto created = client_->createNetwork(properties);
    if (!created)
        return false;
    const int64_t security = credentials[kMVKCredentialsSecurityType].asInt64().value_or(0);
    // Type 2 is WPA and type 1 is WEP, the same codes that unchanged checks; for any other value
    // neither is set.
    if (security == 2)
        client_->setWPA(*created);
    else if (security == 1)
        client_->setWEP(*created);
    if (hasChannel)
        client_->setProperty(*created, "CHANNEL_FLAGS", Value(0));
    if (auto password = textOf(credentials[kMVKCredentialsPassword]))
        client_->setPassword(*created, *password, false);
    // Added last, once security, channel flags and password have been set, so the network is
    // complete when it becomes a known one.
    return client_->addKnownNetwork(*created);
}

// False means no network carried the tag; the outcome of the removal itself is not reported.
bool MVKWiFiClientCarManager::removeNetworkCredentialsForMotrelUUID(const std::string &uuid) {
    auto n = network(uuid);
    if (!n)
        return false;
    client_->removeKnownNetwork(*n);
    return true;
}

} // namespace motraviad
