// farloctl as its own process: pairing two roots (registries, keys, link configuration, entitlement
// tables) and registry changes made by it reaching another process's registry through the
// launcher's notification broker.
#include <FarloRegistry/pairing_keys.h>
#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry.h>
#include <FarloRegistry/registry_file.h>

#include "fixture.h"

#include <Tellis/constants.h>

#include <foundation/files.h>
#include <foundation/plist.h>
#include <security/testing.h>

#include <testing/notification_recorder.h>
#include <testing/paired_devices.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace FarloRegistry;
using namespace platform;
using Device = testing_support::PairedDevices::Device;

namespace {

// Gives the phone and the wrist a device root each, with different facts, so a test can tell from
// a value which device it came from.
class FarloctlTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry_test::writeFacts(devices_.root(Device::Phone),
                                  Value::dictionary({{"UniqueDeviceID", "PHONE-UDID"},
                                                     {"DeviceName", "Phone"},
                                                     {"ProductType", "Phone9,1"},
                                                     {"SerialNumber", "PHONE-SERIAL"}}));
        registry_test::writeFacts(devices_.root(Device::Wrist),
                                  Value::dictionary({{"UniqueDeviceID", "WRIST-UDID"},
                                                     {"DeviceName", "Wrist"},
                                                     {"ProductType", "Watch3,2"},
                                                     {"SerialNumber", "WRIST-SERIAL"}}));
        // This process reads the pairing keys itself, next to farloctl, so it takes on their
        // access group; TearDown resets that.
        security::testkit::setAccessGroups(std::vector<std::string>{kPairingKeyAccessGroup});
    }
    void TearDown() override { security::testkit::reset(); }

    // A plist that cannot be read gives an empty value, so the failure shows in the caller's
    // expectation.
    Value plistAt(Device device, const std::string &path) {
        auto bytes = devices_.root(device).readFile(path);
        auto value = plist::readValue(Data(bytes.begin(), bytes.end()));
        return value.ok() ? *value : Value();
    }

    testing_support::PairedDevices devices_;
};

// Calls arrive on the registry's queue while the test thread polls the count, hence the mutex.
// Each call is kept as text with the earlier value, such as "UDID was WRIST-UDID".
class Observer : public FRDevicePropertyObserver {
public:
    void devicePropertyDidChange(const FRDeviceRef &, const std::string &property,
                                 const std::optional<Value> &from) override {
        std::lock_guard lock(mutex);
        calls.push_back(property + (from ? " was " + from->textOr() : " was none"));
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

} // namespace

// Runs farloctl once for both roots and then looks at each root in turn: the phone's registry must
// describe the wrist, the wrist's must describe the phone, and both must share one pairing
// identifier and key.
TEST_F(FarloctlTest, PairFillsBothRegistriesFromTheOtherDevicesFactsWithOneKeyAndTheLink) {
    const std::string phone = devices_.root(Device::Phone).path();
    const std::string wrist = devices_.root(Device::Wrist).path();
    ASSERT_EQ(registry_test::farloctl({"pair", phone, wrist}), 0);

    // Selects the root that readRegistry and pairingKey work on in this process; farloctl was
    // given both paths instead.
    devices_.use(Device::Phone);
    auto phoneRecords = readRegistry();
    ASSERT_TRUE(phoneRecords.ok());
    ASSERT_EQ(phoneRecords->size(), 1u);
    const DeviceRecord &ofWrist = phoneRecords->at(0);
    EXPECT_EQ(ofWrist.identifier, "WRIST-UDID");
    EXPECT_TRUE(ofWrist.paired && ofWrist.active);
    EXPECT_EQ(ofWrist.properties.find(FRDevicePropertyProductType)->second, Value("Watch3,2"));
    EXPECT_EQ(ofWrist.properties.find(FRDevicePropertyUDID)->second, Value("WRIST-UDID"));
    auto phoneKey = pairingKey(ofWrist.pairingID);
    ASSERT_TRUE(phoneKey.ok());
    EXPECT_EQ(phoneKey->size(), kPairingKeyLength);
    EXPECT_FALSE(files::exists(tellis::kTellisLinkConfigPath)); // the phone listens

    devices_.use(Device::Wrist);
    auto wristRecords = readRegistry();
    ASSERT_TRUE(wristRecords.ok() && wristRecords->size() == 1u);
    EXPECT_EQ(wristRecords->at(0).identifier, "PHONE-UDID");
    EXPECT_EQ(wristRecords->at(0).pairingID, ofWrist.pairingID);
    // A key missing on the wrist would compare as empty and fail, as the phone's key was just seen
    // to have its full length.
    EXPECT_EQ(pairingKey(ofWrist.pairingID).valueOr({}), *phoneKey);
    // The wrist is the side that connects: its link configuration holds the host path of the
    // socket in the phone's root.
    EXPECT_EQ(plistAt(Device::Wrist, tellis::kTellisLinkConfigPath)[tellis::kTellisLinkPathKey],
              Value(devices_.root(Device::Phone).hostPath(tellis::kTellisLinkSocketPath)));
    // The table is keyed by program path, so each tool is looked up under the path it is started
    // from.
    Value table = plistAt(Device::Wrist, "/etc/xpc/entitlements.plist");
    Value tool = table[testing_support::PairedDevices::program("tellisctl")];
    EXPECT_EQ(tool[tellis::kTellisLocalPairingEntitlement], Value(true));
    EXPECT_TRUE(tool[tellis::kTellisMessagingEntitlement].isArray());
    EXPECT_TRUE(
        table[testing_support::PairedDevices::program("tellisd")]["keychain-access-groups"].isArray());

    // Pairing again replaces the pairing: still one record, a new identifier and key.
    ASSERT_EQ(registry_test::farloctl({"pair", phone, wrist}), 0);
    // The wrist's root is still selected, so this reads the wrist's registry. Its pairing
    // identifier is compared with the one found earlier on the phone, which both sides shared.
    auto again = readRegistry();
    ASSERT_TRUE(again.ok() && again->size() == 1u);
    EXPECT_NE(again->at(0).pairingID, ofWrist.pairingID);
}

// The wrist's facts are overwritten with a name alone. The phone's facts are still whole, yet its
// registry must stay empty too: a refused pairing leaves no half behind.
TEST_F(FarloctlTest, PairRefusesARootWithoutItsUniqueIdentifier) {
    registry_test::writeFacts(devices_.root(Device::Wrist), Value::dictionary({{"DeviceName", "Wrist"}}));
    EXPECT_EQ(registry_test::farloctl(
                  {"pair", devices_.root(Device::Phone).path(), devices_.root(Device::Wrist).path()}),
              1);
    devices_.use(Device::Phone);
    EXPECT_TRUE(readRegistry().valueOr({}).empty());
}

TEST_F(FarloctlTest, ChangesMadeByAnotherProcessReachThisOne) {
    devices_.use(Device::Phone);
    std::string why;
    ASSERT_TRUE(devices_.startLauncher(Device::Phone, &why)) << why; // the notification broker
    // The broker runs before the registry is first asked here, so that the registry's registration
    // can reach it.
    auto &registry = FRPairedDeviceRegistry::sharedInstance();
    // This read is needed, not just a check: the first read of a root announces nothing, so
    // without it the pairing below would be taken in silently.
    ASSERT_TRUE(registry.getDevices().empty());
    testing_support::NotificationRecorder recorder;

    ASSERT_EQ(registry_test::farloctl(
                  {"pair", devices_.root(Device::Phone).path(), devices_.root(Device::Wrist).path()}),
              0);
    // Polls the recorder and not the registry. Calling getDevices here would refresh from the file
    // and pass even if no notification had crossed between the processes.
    ASSERT_TRUE(registry_test::eventually(
        [&] { return recorder.count(FRPairedDeviceRegistryDeviceDidPairNotification) == 1; }));
    auto device = registry.getActivePairedDevice();
    ASSERT_TRUE(device);
    // The test keeps the observer alive, because the device holds it only weakly.
    auto observer = std::make_shared<Observer>();
    device->addPropertyObserver(observer, {FRDevicePropertyUDID});

    // The identifier is gone until the wrist's first unlock, then comes back.
    ASSERT_EQ(registry_test::farloctl({"remove", "WRIST-UDID", FRDevicePropertyUDID}), 0);
    // Waiting here keeps the two changes apart. If one refresh saw both the removal and the
    // return, UDID would be equal before and after and nothing would be announced.
    ASSERT_TRUE(registry_test::eventually([&] { return observer->count() == 1; }));
    ASSERT_EQ(registry_test::farloctl({"set", "WRIST-UDID", FRDevicePropertyUDID, "WRIST-UDID"}), 0);
    ASSERT_TRUE(registry_test::eventually([&] { return observer->count() == 2; }));
    // The removal reports the value that was there, the return reports that there was none.
    EXPECT_EQ(observer->calls, (std::vector<std::string>{"UDID was WRIST-UDID", "UDID was none"}));

    ASSERT_EQ(registry_test::farloctl({"unpair"}), 0);
    ASSERT_TRUE(registry_test::eventually(
        [&] { return recorder.count(FRPairedDeviceRegistryDeviceDidUnpairNotification) == 1; }));
    // With no active device left there is no pairing identifier, hence no store path.
    EXPECT_FALSE(registry.pairingStorePath());
    EXPECT_EQ(registry_test::farloctl({"set", "WRIST-UDID", "noSuchProperty", "1"}), 1);
}
