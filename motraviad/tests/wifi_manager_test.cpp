// The Wi-Fi car manager's rules over a Wi-Fi client kept in memory: kept, replaced and removed
// networks, security flags, and where the password goes.
#include "fixture.h"

#include <motraviad/wifi_car_manager.h>

namespace motraviad_test {
namespace {

// The password sits beside the properties, not among them, so a test can tell which of the two the
// manager wrote. Syncable starts as true, so a false seen later must have come from setPassword.
struct StoredNetwork {
    Value properties = Value::dictionary();
    bool wep = false, wpa = false;
    std::optional<std::string> password;
    bool syncable = true;
};

// Keeps every network ever created in one map and the handles of the current ones in a separate
// list. Removing a network only takes it off the list, so a test can still inspect what became of
// its record.
class MemoryWiFiClient : public MVKWiFiClient {
public:
    std::map<Network, StoredNetwork> all;
    std::vector<Network> known;
    // Handles count up from 1 and are not reused, so the first network a test makes is all[1].
    uint64_t next = 1;
    int created = 0;
    bool failCreation = false;

    std::vector<Network> knownNetworks() override { return known; }
    std::optional<Network> createNetwork(const Value &properties) override {
        // A simulated failure returns before the counter and the map are touched.
        if (failCreation)
            return std::nullopt;
        ++created;
        // The new network is not yet known; it becomes so through addKnownNetwork.
        all[next].properties = properties;
        return next++;
    }
    Value property(Network n, const std::string &key) override { return all[n].properties[key]; }
    void setProperty(Network n, const std::string &key, const Value &value) override {
        all[n].properties.set(key, value);
    }
    bool isWEP(Network n) override { return all[n].wep; }
    bool isWPA(Network n) override { return all[n].wpa; }
    void setWEP(Network n) override { all[n].wep = true; }
    void setWPA(Network n) override { all[n].wpa = true; }
    std::optional<std::string> password(Network n) override { return all[n].password; }
    bool setPassword(Network n, const std::string &p, bool syncable) override {
        all[n].password = p;
        all[n].syncable = syncable;
        return true;
    }
    bool removePassword(Network n) override {
        all[n].password.reset();
        return true;
    }
    bool addKnownNetwork(Network n) override {
        known.push_back(n);
        return true;
    }
    // std::erase returns how many handles it took out, so an unknown handle gives false.
    bool removeKnownNetwork(Network n) override { return std::erase(known, n) > 0; }
    // at() throws when no network is known, instead of reading past the end of an empty list.
    StoredNetwork &only() { return all[known.at(0)]; }
};

class WiFiManagerTest : public MotraviadTest {
protected:
    // Declared before the manager because members are initialised in this order and the manager is
    // built from this pointer.
    std::shared_ptr<MemoryWiFiClient> client_ = std::make_shared<MemoryWiFiClient>();
    MVKWiFiClientCarManager manager_{client_};
    // Security type 2 is expected to give a WPA network, 1 a WEP one, and 0 stands for open.
    // Passing false for channel leaves the CHANNEL key out.
    static Value credentials(std::string password, int64_t security, bool channel = true) {
        Value c = Value::dictionary(
            {{"SSID_STR", "CarNet"}, {"BSSID", "aa:bb"}, {"password", password}, {"securityType", security}});
        if (channel)
            c.set("CHANNEL", 6);
        return c;
    }
};

TEST_F(WiFiManagerTest, TheSameCredentialsKeepTheNetworkAndOthersReplaceIt) {
    ASSERT_TRUE(manager_.saveNetworkCredentials(credentials("first-secret", 2), "U"));
    ASSERT_EQ(client_->known.size(), 1u);
    // A reference into the map's first record. std::map keeps such references valid when later
    // networks are inserted.
    auto &made = client_->only();
    EXPECT_EQ(made.properties["MOTREL_UUID"], Value("U"));
    EXPECT_EQ(made.properties["MOTREL_NETWORK"], Value(true));
    EXPECT_EQ(made.properties["AP_MODE"], Value(2));
    EXPECT_EQ(made.properties["CHANNEL"], Value(6));
    EXPECT_EQ(made.properties["CHANNEL_FLAGS"], Value(0));
    EXPECT_FALSE(made.properties.contains("password")) << "the password is no network property";
    EXPECT_TRUE(made.wpa);
    EXPECT_EQ(made.password, "first-secret");
    EXPECT_FALSE(made.syncable);

    // Same password and type: the creation count stays at 1, so the stored network was kept.
    EXPECT_TRUE(manager_.saveNetworkCredentials(credentials("first-secret", 2), "U"));
    EXPECT_EQ(client_->created, 1);
    // A changed password creates network 2 and drops network 1 from the known list, leaving one
    // known network.
    EXPECT_TRUE(manager_.saveNetworkCredentials(credentials("second-secret", 2), "U"));
    EXPECT_EQ(client_->created, 2);
    ASSERT_EQ(client_->known.size(), 1u);
    EXPECT_EQ(client_->only().password, "second-secret");
    EXPECT_FALSE(client_->all[1].password) << "the old network's password is removed";
    // WPA saved again as WEP is made again as WEP; open keeps whatever is there.
    EXPECT_TRUE(manager_.saveNetworkCredentials(credentials("second-secret", 1), "U"));
    EXPECT_EQ(client_->created, 3);
    EXPECT_TRUE(client_->only().wep);
    // Type 0 does not force a change: the count stays at 3 and the WEP network remains.
    EXPECT_TRUE(manager_.saveNetworkCredentials(credentials("second-secret", 0), "U"));
    EXPECT_EQ(client_->created, 3);
    // Both test passwords contain this word, so one search covers them.
    EXPECT_FALSE(env_.log().contains("secret"));
}

TEST_F(WiFiManagerTest, LookupRemovalAndFailures) {
    // Without a UUID there is nothing to file the network under, and the save is refused.
    EXPECT_FALSE(manager_.saveNetworkCredentials(credentials("p", 2), std::nullopt));
    EXPECT_FALSE(manager_.removeNetworkCredentialsForMotrelUUID("U"));
    ASSERT_TRUE(manager_.saveNetworkCredentials(credentials("p", 2, false), "U"));
    EXPECT_TRUE(env_.log().contains("Channel information not present for Motrel network CarNet"));
    // The channel flags go with the channel: no CHANNEL in the credentials means no flags, though
    // the save itself succeeds.
    EXPECT_FALSE(client_->only().properties.contains("CHANNEL_FLAGS"));
    EXPECT_TRUE(manager_.hasCredentialsForMotrelUUID("U"));
    EXPECT_FALSE(manager_.hasCredentialsForMotrelUUID("V"));
    EXPECT_TRUE(manager_.removeNetworkCredentialsForMotrelUUID("U"));
    EXPECT_TRUE(client_->known.empty());
    // Set after the removal, so the next save finds no network to keep and has to create one,
    // which now fails.
    client_->failCreation = true;
    EXPECT_FALSE(manager_.saveNetworkCredentials(credentials("p", 2), "U"));
}

} // namespace
} // namespace motraviad_test
