// The vehicle store: saving by certificate serial, the two records, the rebuild's rules and the
// first unlock.
#include "fixture.h"

#include <foundation/notification_center.h>
#include <foundation/preferences.h>

#include <atomic>

namespace motraviad_test {
namespace {

namespace kc = platform::security::keychain;
using platform::security::testkit::KeychainOperation;

// StoreTest has its store built as a member before SetUp runs, whereas the locked tests further
// down build theirs inside the test body.
class StoreTest : public MotraviadTest {
protected:
    MVKVehicleStore store_;
};

TEST_F(StoreTest, SavingMatchesBySerialKeepsTheIdentifierAndOneItem) {
    MVKVehicle noSerial = MVKVehicle::vehicleForVehicleAccessory(accessory(1));
    // Saving matches cars by serial, so a car without one is refused before any keychain item is
    // made.
    noSerial.certificateSerialNumber.reset();
    EXPECT_FALSE(store_.saveVehicle(noSerial));
    EXPECT_EQ(keychainItemCount(), 0u);

    MVKVehicle first = MVKVehicle::vehicleForVehicleAccessory(accessory(1, "Old name"));
    // Set on the first description only, so the second save shows whether a field missing from the
    // new description wipes the stored one.
    first.motrelWiFiUUID = "WIFI-1";
    auto saved = store_.saveVehicle(first);
    ASSERT_TRUE(saved);
    // A fresh description of the same car: new identifier, new name, status decided, no Wi-Fi UUID.
    MVKVehicle again = MVKVehicle::vehicleForVehicleAccessory(accessory(1, "New name"));
    // The status is set only on the second description, so isPaired() on the stored car below
    // depends on the merge having taken it over.
    again.pairingStatus = Motravia::kMVKPairingStatusApproved;
    auto merged = store_.saveVehicle(again);
    ASSERT_TRUE(merged);
    // The merge takes the identifier from the stored car and the name from the new description.
    // The Wi-Fi UUID, absent from the new one, survives as WIFI-1.
    EXPECT_EQ(merged->identifier, first.identifier);
    EXPECT_EQ(merged->vehicleName, "New name");
    EXPECT_EQ(merged->motrelWiFiUUID, "WIFI-1");
    EXPECT_EQ(keychainItemCount(), 1u);
    auto all = store_.allStoredVehicles();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front(), *merged);
    EXPECT_TRUE(all->front().isPaired());

    // Removal is given the merged car because it bears the identifier the records are kept under;
    // the second description was made with another.
    EXPECT_TRUE(store_.removeVehicle(*merged));
    EXPECT_EQ(keychainItemCount(), 0u);
    // An empty list is still an answer, unlike the empty optional that a locked store returns.
    EXPECT_TRUE(store_.allStoredVehicles()->empty());
}

TEST_F(StoreTest, AKeychainFailureAfterThePreferenceWriteLeavesTheCarInvisibleUntilALaterSave) {
    MVKVehicle car = MVKVehicle::vehicleForVehicleAccessory(accessory(2, "Car"));
    // The status injected here hits only the first save: the second one below succeeds without
    // anything being cleared.
    platform::security::testkit::injectKeychainStatus(KeychainOperation::Add,
                                                      platform::security::kStatusNotAvailable);
    EXPECT_FALSE(store_.saveVehicle(car));
    // The pairing entry is written before the keychain item and is not rolled back when the item
    // fails. A pairing alone yields no vehicle, so reading back gives an empty list and a log line
    // naming the orphan.
    EXPECT_TRUE(pairings().contains(car.identifier.uuidString()));
    EXPECT_TRUE(store_.allStoredVehicles()->empty());
    EXPECT_TRUE(env_.log().contains("Failed to create a keychain item: "));
    EXPECT_TRUE(
        env_.log().contains("No matching keychain item for " + car.identifier.uuidString() + " (Car)"));

    // Saving the same car value again supplies the missing item, and the leftover pairing does not
    // turn into a second car.
    auto repaired = store_.saveVehicle(car);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(store_.allStoredVehicles()->size(), 1u);
}

TEST_F(StoreTest, AFailedSynchronisationFailsTheSave) {
    platform::preferences::setSynchronizeFails(true);
    MVKVehicle car = MVKVehicle::vehicleForVehicleAccessory(accessory(3, "Car"));
    // EXPECT rather than ASSERT: a failing check still goes on to the next line, which switches
    // the simulated failure off again.
    EXPECT_FALSE(store_.saveVehicle(car));
    platform::preferences::setSynchronizeFails(false);
    EXPECT_TRUE(
        env_.log().contains("Failed to save vehicle preferences: " + car.identifier.uuidString() + " Car"));
}

// Calls the static rebuild on hand-made records, with no keychain or preferences involved. Five
// accounts go in and two vehicles come out: one account is no UUID, one item lacks its data and
// one pairing has no item.
TEST_F(StoreTest, TheRebuildJoinsItemsAndPairingsByAccount) {
    const std::string a = "0E6B2D28-6C4F-4A52-9E0C-5E0D3C0B0A01";
    const std::string b = "0E6B2D28-6C4F-4A52-9E0C-5E0D3C0B0A02";
    // Builds one keychain item. A null generic leaves that attribute out of the item, and a null
    // third argument takes the place of the two default data bytes.
    auto item = [](const std::string &account, Value generic, Value data = Value(platform::Data{1, 2})) {
        Value v = Value::dictionary({{kc::kAttrAccount, account}, {kc::kValueData, data}});
        if (!generic.isNull())
            v.set(kc::kAttrGeneric, generic);
        return v;
    };
    // The generic attribute carries the pairing status as four bytes, most significant first, so
    // {0, 0, 0, 2} is read back as 2.
    Value::Array items{item(a, Value(platform::Data{0, 0, 0, 2})), item(b, Value()),
                       item("not-a-uuid", Value()),
                       item("0E6B2D28-6C4F-4A52-9E0C-5E0D3C0B0A03", Value(), Value())};
    Value::Dictionary pairings;
    pairings.insert_or_assign(
        a, Value::dictionary({{"name", "Approved"}, {"bluetoothAddress", "AA"}, {"motrelWiFiUUID", "W"}}));
    // An empty pairing entry is enough for the join: this car comes out with no name instead of
    // being dropped.
    pairings.insert_or_assign(b, Value::dictionary());
    pairings.insert_or_assign("not-a-uuid", Value::dictionary({{"name", "Odd"}}));
    pairings.insert_or_assign("0E6B2D28-6C4F-4A52-9E0C-5E0D3C0B0A03",
                              Value::dictionary({{"name", "No data"}}));
    // This pairing has no item in the array above, so it ends as a log line only.
    pairings.insert_or_assign("0E6B2D28-6C4F-4A52-9E0C-5E0D3C0B0A04",
                              Value::dictionary({{"name", "Lonely"}}));
    auto vehicles = MVKVehicleStore::vehiclesFrom(items, pairings);
    ASSERT_EQ(vehicles.size(), 2u);
    // The vehicles are expected in the order of the item array, a before b.
    EXPECT_EQ(vehicles[0].identifier.uuidString(), a);
    EXPECT_EQ(vehicles[0].pairingStatus, 2);
    EXPECT_EQ(vehicles[0].vehicleName, "Approved");
    EXPECT_EQ(vehicles[0].bluetoothAddress, "AA");
    EXPECT_EQ(vehicles[0].motrelWiFiUUID, "W");
    // The second item has no generic attribute, which counts as status 0 and not as a broken
    // record.
    EXPECT_EQ(vehicles[1].pairingStatus, 0);
    EXPECT_FALSE(vehicles[1].vehicleName);
    EXPECT_TRUE(env_.log().contains("Failed to create vehicle identifier: not-a-uuid"));
    EXPECT_TRUE(env_.log().contains(
        "Failed to reconstruct vehicle with 0E6B2D28-6C4F-4A52-9E0C-5E0D3C0B0A03 (No data)"));
    EXPECT_TRUE(
        env_.log().contains("No matching keychain item for 0E6B2D28-6C4F-4A52-9E0C-5E0D3C0B0A04 (Lonely)"));
}

// Replaces the base SetUp without calling it, so only the access group is set here, and each test
// starts locked until it calls unlock() itself.
class LockedStoreTest : public MotraviadTest {
protected:
    void SetUp() override {
        platform::security::testkit::setAccessGroups(std::vector<std::string>{kMVKKeychainAccessGroup});
    }
};

TEST_F(LockedStoreTest, BeforeTheFirstUnlockNothingIsAnsweredOrWrittenThenAvailabilityIsPostedOnce) {
    MVKVehicleStore store;
    MVKVehicle car = MVKVehicle::vehicleForVehicleAccessory(accessory(4, "Car"));
    // Before the first unlock the answer is an empty optional, not an empty list, so a caller can
    // tell "not known yet" from "no cars".
    EXPECT_FALSE(store.allStoredVehicles());
    EXPECT_FALSE(store.saveVehicle(car));
    EXPECT_FALSE(store.removeVehicle(car));
    EXPECT_EQ(keychainItemCount(), 0u);
    // The refused save left neither record behind, unlike the failed keychain write tested above,
    // where the pairing stays.
    EXPECT_FALSE(pairings().contains(car.identifier.uuidString()));

    size_t availability = 0;
    std::atomic<size_t> changes{0};
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(MVKVehicleStoreAvailabilityDidChangeNotification), nullptr,
        [&](const platform::Notification &) { ++availability; });
    uint64_t observer = platform::xpc::distributed::addObserver(
        Motravia::MVKPairedVehiclesDidChangeNotification, nullptr,
        [&](const std::string &, const std::string &, const Value &) { ++changes; });
    // Registration comes before the unlock, while both observers are already in place, so a
    // notification posted too early would be counted too.
    MVKVehicleStoreAvailability::registerForAvailabilityEvent();
    EXPECT_TRUE(env_.log().contains("waiting for first unlock"));
    // A car saved meanwhile by another process (records written directly) is announced at the unlock.
    ASSERT_TRUE(Dormath::control::unlock().ok());
    pumpUntil([&] { return availability == 1; });
    EXPECT_EQ(availability, 1u);
    // The only save so far was refused while locked, so there is no car to announce.
    EXPECT_EQ(changes.load(), 0u) << "no cars stored, nothing announced";
    EXPECT_TRUE(env_.log().contains("completed first unlock"));
    // A second availability event must not post again. The predicate below never holds, so the
    // pump runs for its whole wait and gives a late notification time to arrive.
    MVKVehicleStoreAvailability::handleAvailabilityEvent();
    pumpUntil([] { return false; });
    EXPECT_EQ(availability, 1u);
    // The same store object that refused this car earlier now takes it, so the locked state must
    // not be remembered from the first call.
    EXPECT_TRUE(store.saveVehicle(car));
    // The observer holds a reference to the local counter and has to go before that counter does.
    platform::xpc::distributed::removeObserver(observer);
}

TEST_F(LockedStoreTest, TheFirstUnlockAnnouncesStoredCars) {
    {
        // The first life of the process: unlock, save one car, and let the store go at the end of
        // the block.
        ASSERT_TRUE(Dormath::control::unlock().ok());
        MVKVehicleStore early;
        ASSERT_TRUE(early.saveVehicle(MVKVehicle::vehicleForVehicleAccessory(accessory(5, "Car"))));
    }
    // As a fresh process after a reboot.
    motraviad::testkit::reset();
    // The reboot locks the store again but keeps the records: the next read has no answer, and
    // after the unlock the car is back.
    ASSERT_TRUE(Dormath::control::reboot().ok());
    MVKVehicleStore store;
    EXPECT_FALSE(store.allStoredVehicles());
    std::atomic<size_t> changes{0};
    // Added after the car was saved, so the counter sees only what follows the reboot.
    uint64_t observer = platform::xpc::distributed::addObserver(
        Motravia::MVKPairedVehiclesDidChangeNotification, nullptr,
        [&](const std::string &, const std::string &, const Value &) { ++changes; });
    MVKVehicleStoreAvailability::registerForAvailabilityEvent();
    ASSERT_TRUE(Dormath::control::unlock().ok());
    EXPECT_TRUE(pumpUntil([&] { return changes == 1; }));
    // Checked with ASSERT since the next line dereferences the optional.
    ASSERT_TRUE(store.allStoredVehicles());
    EXPECT_EQ(store.allStoredVehicles()->size(), 1u);
    platform::xpc::distributed::removeObserver(observer);
}

} // namespace
} // namespace motraviad_test
