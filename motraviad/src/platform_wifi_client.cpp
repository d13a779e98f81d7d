// The Wi-Fi client over the platform's known networks.
#include "platform_clients.h"

#include <wifi/known_networks.h>

namespace motraviad {

namespace {

class PlatformWiFiClient : public MVKWiFiClient {
public:
    std::vector<Network> knownNetworks() override { return wifi::copyKnownNetworks(); }
    std::optional<Network> createNetwork(const platform::Value &properties) override {
        return wifi::networkCreate(properties);
    }
    platform::Value property(Network network, const std::string &key) override {
        return wifi::networkGetProperty(network, key);
    }
    void setProperty(Network network, const std::string &key, const platform::Value &value) override {
        wifi::networkSetProperty(network, key, value);
    }
    bool isWEP(Network network) override { return wifi::networkIsWEP(network); }
    bool isWPA(Network network) override { return wifi::networkIsWPA(network); }
    void setWEP(Network network) override { wifi::networkSetWEP(network); }
    void setWPA(Network network) override { wifi::networkSetWPA(network); }
    std::optional<std::string> password(Network network) override {
        return wifi::networkCopyPassword(network);
    }
    bool setPassword(Network network, const std::string &password, bool syncable) override {
        return wifi::networkSetPassword(network, password, syncable);
    }
    bool removePassword(Network network) override { return wifi::networkRemovePassword(network); }
    bool addKnownNetwork(Network network) override { return wifi::addKnownNetwork(network); }
    bool removeKnownNetwork(Network network) override { return wifi::removeKnownNetwork(network); }
};

} // namespace

std::shared_ptr<MVKWiFiClient> makePlatformWiFiClient() { return std::make_shared<PlatformWiFiClient>(); }

} // namespace motraviad
