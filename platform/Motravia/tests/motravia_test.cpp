// The in-car framework: the merge rule, accessory equality, the coded form, the accessory file and
// its manager, and the feature preference.
#include <Motravia/accessory_manager.h>
#include <Motravia/preferences.h>
#include <Motravia/resources.h>
#include <Motravia/service.h>
#include <Motravia/vehicle.h>

#include <dispatch/queue.h>
#include <foundation/keyed_archive.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace Motravia;
using platform::Value;

// Gives each test its own device environment: gtest builds a fresh fixture for each TEST_F, so
// env_ exists before the body starts and goes away after it. Tests of plain values build their
// input directly and compare results. Tests that listen for changes register callbacks first, make
// the change through a static call, then use pump() to run queued blocks until the callback has
// been counted.
class MotraviaTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;

    static MVKVehicleAccessory accessory(std::optional<platform::Data> serial, uint32_t id,
                                         std::optional<std::string> name = std::nullopt) {
        MVKVehicleAccessory a;
        a.certificateSerialNumber = std::move(serial);
        a.connectionIdentifier = id;
        a.vehicleName = std::move(name);
        return a;
    }
    // Runs queued blocks on the calling thread until done() holds, yielding when none is ready.
    // done() is asked before each block, so later blocks stay queued. After a million rounds it
    // gives up silently, so the caller must still assert the outcome.
    static void pump(const std::function<bool()> &done) {
        for (int i = 0; i < 1000000 && !done(); ++i)
            if (!platform::Queue::runOne())
                std::this_thread::yield();
    }
};

TEST_F(MotraviaTest, MergingTakesPresentAttributesAndADecidedStatusAndKeepsTheIdentifier) {
    MVKVehicle stored = *MVKVehicle::initWithIdentifier(platform::UUID::random(), platform::Data{1});
    stored.vehicleName = "Old";
    stored.bluetoothAddress = "AA";
    stored.motrelWiFiUUID = "W";
    stored.pairingStatus = kMVKPairingStatusApproved;
    // The newer vehicle has status 0, a fresh identifier and neither Bluetooth address nor Wi-Fi
    // UUID, so one merge shows both what is taken and what is kept.
    MVKVehicle newer = MVKVehicle::vehicleForVehicleAccessory(accessory(platform::Data{1}, 3, "New"));
    EXPECT_EQ(newer.pairingStatus, 0);
    EXPECT_NE(newer.identifier, stored.identifier);
    MVKVehicle merged = stored;
    merged.mergeAttributesFromVehicle(newer);
    EXPECT_EQ(merged.identifier, stored.identifier);
    EXPECT_EQ(merged.vehicleName, "New");
    EXPECT_EQ(merged.bluetoothAddress, "AA");
    EXPECT_EQ(merged.motrelWiFiUUID, "W");
    EXPECT_TRUE(merged.isPaired());
    // A decided status replaces the stored one, even when it turns an approval into a refusal; the
    // 0 merged above left the approval alone.
    newer.pairingStatus = kMVKPairingStatusDeclined;
    merged.mergeAttributesFromVehicle(newer);
    EXPECT_EQ(merged.pairingStatus, kMVKPairingStatusDeclined);
    EXPECT_FALSE(MVKVehicle::initWithIdentifier(platform::UUID::random(), std::nullopt));
}

TEST_F(MotraviaTest, AccessoriesAreEqualBySerialOrWithoutOneByConnection) {
    EXPECT_EQ(accessory(platform::Data{1}, 1), accessory(platform::Data{1}, 2));
    EXPECT_NE(accessory(platform::Data{1}, 1), accessory(platform::Data{2}, 1));
    // A serial on one side only makes the two unequal; the shared connection 1 is not used as a
    // fallback.
    EXPECT_NE(accessory(platform::Data{1}, 1), accessory(std::nullopt, 1));
    EXPECT_EQ(accessory(std::nullopt, 5), accessory(std::nullopt, 5));
    EXPECT_NE(accessory(std::nullopt, 5), accessory(std::nullopt, 6));
}

TEST_F(MotraviaTest, AVehicleCrossesAsAKeyedArchiveOfItsClass) {
    MVKVehicle v = *MVKVehicle::initWithIdentifier(platform::UUID::random(), platform::Data{9, 8});
    v.vehicleName = "Car";
    v.pairingStatus = 2;
    v.motrelWiFiUUID = "W";
    auto bytes = platform::archive::archive(v.coded());
    ASSERT_TRUE(bytes.ok());
    auto decoded = platform::archive::unarchive(*bytes, {kMVKVehicleClassName, {"uuid"}});
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(MVKVehicle::fromCoded(*decoded), v);
    // Each bad form starts from a fresh v.coded(), so the single altered key is the only cause of
    // the refusal.
    Value wrongKind = v.coded();
    wrongKind.set("vehicleName", 7);
    EXPECT_FALSE(MVKVehicle::fromCoded(wrongKind));
    Value noIdentifier = v.coded();
    noIdentifier.erase("identifier");
    EXPECT_FALSE(MVKVehicle::fromCoded(noIdentifier));
}

TEST_F(MotraviaTest, TheManagerTellsItsDelegateWhatCameChangedAndWent) {
    // Declared before the delegate and the manager because the callbacks hold it by reference and
    // it must outlive them.
    std::vector<std::string> events;
    MVKVehicleAccessoryManagerDelegate delegate;
    delegate.accessoryDidConnect = [&](const MVKVehicleAccessory &a) {
        events.push_back("connect " + a.vehicleName.value_or(""));
    };
    delegate.accessoryDidUpdate = [&](const MVKVehicleAccessory &a) {
        events.push_back("update " + a.vehicleName.value_or(""));
    };
    delegate.accessoryDidDisconnect = [&](const MVKVehicleAccessory &a) {
        events.push_back("disconnect " + a.vehicleName.value_or(""));
    };
    // Attached before the manager exists, so it is in the first list but brings no connect event:
    // the expected events begin with B.
    ASSERT_TRUE(MVKVehicleAccessoryManager::attach(accessory(platform::Data{1}, 1, "A")).ok());
    auto manager = MVKVehicleAccessoryManager::create(delegate, platform::Queue::main());
    EXPECT_EQ(manager->connectedVehicleAccessories().size(), 1u);
    ASSERT_TRUE(MVKVehicleAccessoryManager::attach(accessory(platform::Data{2}, 2, "B")).ok());
    pump([&] { return events.size() == 1; });
    ASSERT_TRUE(MVKVehicleAccessoryManager::update(accessory(platform::Data{1}, 1, "A2")).ok());
    pump([&] { return events.size() == 2; });
    // Serial 2 alone finds the accessory, although the connection is 0 and no name is given. The
    // event still says B, so the delegate gets the stored record and not this argument.
    EXPECT_TRUE(MVKVehicleAccessoryManager::detach(accessory(platform::Data{2}, 0)));
    pump([&] { return events.size() == 3; });
    EXPECT_EQ(events, (std::vector<std::string>{"connect B", "update A2", "disconnect B"}));
    EXPECT_FALSE(MVKVehicleAccessoryManager::detach(accessory(platform::Data{2}, 0)));
    EXPECT_FALSE(MVKVehicleAccessoryManager::update(accessory(platform::Data{7}, 0)).ok());
    EXPECT_EQ(manager->vehicleAccessoryForQuorvelConnectionIdentifier(1)->vehicleName, "A2");
    EXPECT_FALSE(manager->vehicleAccessoryForQuorvelConnectionIdentifier(2));
}

TEST_F(MotraviaTest, TheFeatureIsAllowedUntilSetOffAndChangesAreHeard) {
    int changes = 0;
    MVKMotrelPreferences preferences([&] { ++changes; });
    EXPECT_TRUE(preferences.isMotrelAllowed());
    ASSERT_TRUE(MVKMotrelPreferences::setMotrelAllowed(false).ok());
    pump([&] { return changes == 1; });
    EXPECT_EQ(changes, 1);
    // A second object, made after the change, reads false as well, so the setting does not live in
    // the listening object.
    EXPECT_FALSE(MVKMotrelPreferences().isMotrelAllowed());
}

TEST_F(MotraviaTest, EveryKeyHasAnEnglishText) {
    // A key without a text comes back unchanged, as NOPE shows below, so a result different from
    // the key proves that a text was found.
    for (const char *key :
         {"USE_MOTREL_ALERT_TITLE", "USE_MOTREL_ALERT_TITLE_GENERIC",
          "USE_MOTREL_ALERT_MESSAGE_WIRELESS_HALVET", "USE_MOTREL_ALERT_ACCEPT", "USE_MOTREL_ALERT_CANCEL",
          "REMEMBER_MOTREL_ALERT_TITLE", "REMEMBER_MOTREL_ALERT_TITLE_GENERIC",
          "REMEMBER_MOTREL_ALERT_MESSAGE_HALVET", "REMEMBER_MOTREL_ALERT_ACCEPT",
          "REMEMBER_MOTREL_ALERT_CANCEL", "MOTREL_LOCKSCREEN_TITLE", "MOTREL_LOCKSCREEN_MESSAGE_HALVET"})
        EXPECT_NE(MVKLocalizedStringForKey(key), key);
    EXPECT_EQ(MVKLocalizedStringForKey("NOPE"), "NOPE");
    EXPECT_TRUE(MVKImageNamed("MotrelNotificationIcon"));
    EXPECT_FALSE(MVKImageNamed("Other"));
}

} // namespace
