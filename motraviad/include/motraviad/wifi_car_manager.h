// The Wi-Fi car manager's rules over the calls it makes of the phone's Wi-Fi manager client: a car's
// network is the known network tagged "MOTREL_UUID" with the car's Wi-Fi UUID; saving the same
// credentials keeps it, other credentials replace it (network and password), and the password is
// written to the keychain, not syncable, never into the network list or a log.
#pragma once

#include <motraviad/car_managers.h>

#include <foundation/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace motraviad {

// The Wi-Fi manager client's calls the manager relies on (the platform's Wi-Fi library serves them).
class MVKWiFiClient {
public:
    using Network = uint64_t;
    virtual ~MVKWiFiClient() = default;
    virtual std::vector<Network> knownNetworks() = 0;
    // None when the properties make no network.
    virtual std::optional<Network> createNetwork(const platform::Value &properties) = 0;
    virtual platform::Value property(Network network, const std::string &key) = 0;
    virtual void setProperty(Network network, const std::string &key, const platform::Value &value) = 0;
    virtual bool isWEP(Network network) = 0;
    virtual bool isWPA(Network network) = 0;
    virtual void setWEP(Network network) = 0;
    virtual void setWPA(Network network) = 0;
    virtual std::optional<std::string> password(Network network) = 0;
    virtual bool setPassword(Network network, const std::string &password, bool syncable) = 0;
    virtual bool removePassword(Network network) = 0;
    virtual bool addKnownNetwork(Network network) = 0;
    virtual bool removeKnownNetwork(Network network) = 0;
};

class MVKWiFiClientCarManager : public MVKWiFiCarManager {
public:
    explicit MVKWiFiClientCarManager(std::shared_ptr<MVKWiFiClient> client) : client_(std::move(client)) {}

    std::optional<platform::Value> networkForMotrelUUID(const std::string &uuid) override;
    bool saveNetworkCredentials(const platform::Value &credentials,
                                const std::optional<std::string> &uuid) override;
    bool removeNetworkCredentialsForMotrelUUID(const std::string &uuid) override;

private:
    std::optional<MVKWiFiClient::Network> network(const std::string &uuid);
    bool unchanged(MVKWiFiClient::Network network, const platform::Value &credentials);

    std::shared_ptr<MVKWiFiClient> client_;
};

} // namespace motraviad
