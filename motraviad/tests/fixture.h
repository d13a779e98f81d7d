// The daemon's parts in the test's process: gantreyd served in process, the keychain open to the
// store's access group, the device unlocked once (unless a test says otherwise), and radio managers
// the tests script.
#pragma once

#include <motraviad/service_agent.h>
#include <motraviad/testing.h>

#include <Motravia/accessory_manager.h>
#include <Motravia/preferences.h>
#include <Motravia/resources.h>
#include <Motravia/service.h>

#include <Dormath/device_control.h>
#include <Gantrey/testing.h>
#include <gantreyd/client.h>
#include <gantreyd/protocol.h>
#include <gantreyd/testing.h>
#include <security/keychain.h>
#include <security/testing.h>
#include <xpc/notify.h>

#include <dispatch/queue.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace motraviad_test {

using namespace motraviad;
using Motravia::MVKVehicleAccessory;
using platform::Value;

// Provides the shared base for tests that run the daemon's service agent inside the test process.
// Two in-memory car managers stand in for the radios; tests set their public fields and read back
// what the agent did to them. MotraviadTest unlocks the device, makes the agent on first use with
// those two managers, and offers helpers to store cars, list and answer alerts and read the
// pairings. Work queued on the main queue runs only when a test pumps it, so results that arrive
// there are awaited with pumpUntil.
class FakeBluetooth : public MVKBluetoothCarManager {
public:
    std::set<std::string> connected;
    std::set<std::string> paired;
    std::vector<std::string> unpaired;
    std::set<std::string> connectedCarBluetoothAddresses() override { return connected; }
    bool unpairWithBluetoothAddress(const std::string &address) override {
        // Only an address in `paired` can be unpaired, and only once, since erasing removes it.
        // `unpaired` keeps the successes in order; `connected` is not changed.
        if (!paired.erase(address))
            return false;
        unpaired.push_back(address);
        return true;
    }
};

// Networks by UUID, as the credentials were given.
class FakeWiFi : public MVKWiFiCarManager {
public:
    std::map<std::string, Value> networks;
    bool failSaves = false;
    std::optional<Value> networkForMotrelUUID(const std::string &uuid) override {
        auto it = networks.find(uuid);
        return it == networks.end() ? std::nullopt : std::optional<Value>(it->second);
    }
    bool saveNetworkCredentials(const Value &credentials, const std::optional<std::string> &uuid) override {
        // The UUID is the map's key, so a save without one is refused like a scripted failure, and
        // the map stays as it was.
        if (failSaves || !uuid)
            return false;
        networks[*uuid] = credentials;
        return true;
    }
    bool removeNetworkCredentialsForMotrelUUID(const std::string &uuid) override {
        return networks.erase(uuid) > 0;
    }
};

// The serials differ only in the last byte, and the same number gives the same serial each time.
// That is how a test refers to one car from several places.
inline platform::Data serial(uint8_t n) { return {0x5e, 0x71, n}; }

// Number 1 gives connection 101 and a Bluetooth address ending in 11. Adding 10 keeps the last
// part at two digits for numbers up to 89.
inline MVKVehicleAccessory accessory(uint8_t n, std::optional<std::string> name = std::nullopt,
                                     bool wireless = true) {
    MVKVehicleAccessory a;
    a.certificateSerialNumber = serial(n);
    a.vehicleName = std::move(name);
    a.isConnectedWirelessly = wireless;
    a.connectionIdentifier = 100u + n;
    a.bluetoothAddress = "00:11:22:33:44:" + std::to_string(10 + n);
    return a;
}

class MotraviadTest : public ::testing::Test {
protected:
    // Declared first, so the environment exists before the in-process gantreyd is made and
    // outlives it.
    testing_support::DeviceEnvironment env_;
    std::unique_ptr<gantreyd::testkit::InProcessGantreyd> gantreyd_ =
        std::make_unique<gantreyd::testkit::InProcessGantreyd>();
    std::shared_ptr<FakeBluetooth> bluetooth_ = std::make_shared<FakeBluetooth>();
    std::shared_ptr<FakeWiFi> wifi_ = std::make_shared<FakeWiFi>();
    std::shared_ptr<MVKMotraviaServiceAgent> agent_;

    void SetUp() override {
        platform::security::testkit::setAccessGroups(std::vector<std::string>{kMVKKeychainAccessGroup});
        ASSERT_TRUE(Dormath::control::unlock().ok());
    }
    void TearDown() override {
        // Alerts still up are dismissed and the main queue is run until none is outstanding; only
        // then is the agent let go. A test that made no agent skips this.
        if (agent_) {
            agent_->dismissApprovalAlerts();
            pumpUntil([&] { return agent_->outstandingApprovalCount() == 0; });
            agent_.reset();
        }
    }
    MVKMotraviaServiceAgent &agent() {
        // Made on the first call, so a test can prepare the fakes, the lock state or the
        // preferences before the agent sees them.
        if (!agent_)
            agent_ = MVKMotraviaServiceAgent::create(bluetooth_, wifi_);
        return *agent_;
    }
    // Runs the main queue until `done` holds (false when it never does).
    static bool pumpUntil(const std::function<bool()> &done) {
        // The limit is a number of rounds, not a time. A round runs one queued item, or gives way
        // to other threads when the queue is empty.
        for (int i = 0; i < 2000000; ++i) {
            if (done())
                return true;
            if (!platform::Queue::runOne())
                std::this_thread::yield();
        }
        return done();
    }
    // The alerts gantreyd holds: (identifier, dictionary).
    static std::vector<std::pair<uint64_t, Value>> alerts() {
        std::vector<std::pair<uint64_t, Value>> out;
        auto reply = gantreyd::Client::shared().call(gantreyd::ListAlertsRequest{});
        // A failed call gives the same empty list as a gantreyd without alerts.
        if (reply)
            if (const Value::Array *list = (*reply)[gantreyd::key::kAlerts].asArray())
                for (const Value &a : *list)
                    out.emplace_back(a[gantreyd::key::kAlert].asUInt64().value_or(0),
                                     a[gantreyd::key::kDictionary]);
        return out;
    }
    static void answer(uint64_t alert, uint64_t response) {
        auto reply = gantreyd::Client::shared().call(gantreyd::AnswerAlertRequest{alert, response, {}});
        ASSERT_TRUE(reply);
    }
    // Stores a car as an earlier answer would have.
    MVKVehicle stored(uint8_t n, int64_t status, std::optional<std::string> wifi = std::nullopt) {
        // stored(2, ...) saves a car named "Car 2" made from accessory(2), so attaching or asking
        // about number 2 later concerns this same car.
        MVKVehicle v = MVKVehicle::vehicleForVehicleAccessory(accessory(n, "Car " + std::to_string(n)));
        v.pairingStatus = status;
        v.motrelWiFiUUID = std::move(wifi);
        auto saved = agent().vehicleStore().saveVehicle(v);
        EXPECT_TRUE(saved);
        // After a failed save the unsaved car is returned, so the caller still has its fields to
        // work with.
        return saved ? *saved : v;
    }
    static size_t keychainItemCount() {
        Value items;
        platform::security::testkit::listKeychainItems(&items);
        return items.size();
    }
    static Value pairings() {
        // The domain is synchronized before it is read; a missing value becomes an empty
        // dictionary, so its size can be checked either way.
        Motravia::MVKSynchronizePreferences(Motravia::MVKPreferencesNotMigratedDomain);
        return Motravia::MVKCopyPreference(kMVKPairingsKey, Motravia::MVKPreferencesNotMigratedDomain)
            .value_or(Value::dictionary());
    }
};

} // namespace motraviad_test
