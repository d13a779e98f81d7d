// The registry in one process: devices in order, the active pairing and its store, the nil store of
// an unpaired registry, notifications and property observers on changes.
#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry.h>
#include <FarloRegistry/registry_file.h>

#include "fixture.h"

#include <dispatch/queue.h>
#include <foundation/files.h>

#include <testing/device_environment.h>
#include <testing/notification_recorder.h>

#include <gtest/gtest.h>

#include <mutex>
#include <sys/stat.h>

using namespace FarloRegistry;
using namespace platform;

namespace {

// Has to be a UUID, as pairingStoreFolder refuses other text, and is already in the form
// uuidString gives, so the folder path can be compared as it stands.
const std::string kPairing = "6F1D2C3B-4A59-4E6F-8A7B-1C2D3E4F5A6B";

class RegistryTest : public ::testing::Test {
protected:
    // Replaces the whole list but goes through updateRegistry, so the rule on active devices
    // applies and the change notification is posted.
    Status write(std::vector<DeviceRecord> records) {
        return updateRegistry([&](std::vector<DeviceRecord> &current) -> Status {
            current = records;
            return {};
        });
    }
    // The instance outlives a single test. When the next test brings another device root, refresh
    // drops the old snapshot and starts over without announcements.
    FRPairedDeviceRegistry &registry() { return FRPairedDeviceRegistry::sharedInstance(); }
    // Writes the records, has the registry read them now, and runs what that announces.
    void change(std::vector<DeviceRecord> records) {
        ASSERT_TRUE(write(std::move(records)).ok());
        // Reading now, on this thread, gives each change its own comparison; left to the
        // notification, two quick writes could be seen as one.
        registry().getDevices();
        drain();
    }
    // Runs the registry queue's announcements, also those a refresh running there now queues.
    void drain() {
        // The first call waits for what is already queued. A refresh among that work queues its
        // announcements behind this first call, and the second call waits for those.
        registry().queue()->sync([] {});
        registry().queue()->sync([] {});
    }

    testing_support::DeviceEnvironment env_;
};

// Notes device, property and earlier value as one line: "WATCH UDID none" when there was no value,
// and "?" for a value that is not text.
class RecordingObserver : public FRDevicePropertyObserver {
public:
    void devicePropertyDidChange(const FRDeviceRef &device, const std::string &property,
                                 const std::optional<Value> &from) override {
        std::lock_guard lock(mutex);
        calls.push_back(device->deviceID() + " " + property + " " + (from ? from->textOr("?") : "none"));
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

} // namespace

// Three records cover a past device, the active one, and one marked active without being paired.
// The first and last must stay in the list without being taken for the active device.
TEST_F(RegistryTest, DevicesComeInOrderWithTheActivePairingAndItsPrivateStore) {
    ASSERT_TRUE(
        write({{"OLD-WATCH", "", false, false, {{FRDevicePropertySerialNumber, Value("S-OLD")}}},
               {"WATCH-2",
                kPairing,
                true,
                true,
                {{FRDevicePropertySerialNumber, Value("S-2")}, {FRDevicePropertyName, Value("Wrist")}}},
               {"WATCH-3", "", false, true, {}}}) // active but unpaired: not active
            .ok());
    auto devices = registry().getDevices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0]->deviceID(), "OLD-WATCH");
    // The records hold no such property; the answer comes from the device's paired state.
    EXPECT_EQ(devices[0]->valueForProperty(FRDevicePropertyIsPaired), Value(false));
    EXPECT_EQ(devices[0]->valueForProperty(FRDevicePropertySerialNumber), Value("S-OLD"));
    EXPECT_EQ(devices[1]->valueForProperty(FRDevicePropertyIsPaired), Value(true));
    EXPECT_FALSE(devices[1]->valueForProperty(FRDevicePropertyUDID));
    EXPECT_FALSE(devices[2]->isActive());

    // Compares shared pointers: repeated calls hand out the same device object.
    ASSERT_EQ(registry().getActivePairedDevice(), devices[1]);
    EXPECT_TRUE(registry().isPaired());
    EXPECT_EQ(registry().pairingID(), kPairing);
    auto store = registry().pairingStorePath();
    ASSERT_TRUE(store);
    EXPECT_EQ(*store, std::string(kRegistryFolder) + "/" + kPairing);
    auto attributes = files::attributes(*store);
    ASSERT_TRUE(attributes.ok());
    EXPECT_EQ(attributes->permissions, 0700u);

    // The start values differ from every expected answer, so a callback that did not run is
    // noticed. It writes to these locals by reference, so the queue has to be drained before the
    // test ends.
    std::optional<std::string> path = "unset", pairing = "unset";
    registry().waitForPairingStorePathPairingID([&](auto p, auto id) {
        path = p;
        pairing = id;
    });
    drain();
    EXPECT_EQ(path, store);
    EXPECT_EQ(pairing, kPairing);
}

TEST_F(RegistryTest, AnUnpairedRegistryHasNoStoreAndAMissingFileNoDevices) {
    EXPECT_TRUE(registry().getDevices().empty());
    EXPECT_FALSE(registry().pairingStorePath());
    // A pairing identifier alone does not make a pairing: the record carries one, but its paired
    // flag is false.
    ASSERT_TRUE(write({{"WATCH", kPairing, false, false, {}}}).ok());
    EXPECT_EQ(registry().getDevices().size(), 1u);
    EXPECT_FALSE(registry().getActivePairedDevice());
    std::optional<std::string> path = "unset", pairing = "unset";
    registry().waitForPairingStorePathPairingID([&](auto p, auto id) {
        path = p;
        pairing = id;
    });
    drain();
    EXPECT_EQ(path, std::nullopt);
    EXPECT_EQ(pairing, std::nullopt);
}

TEST_F(RegistryTest, ChangesAreAnnouncedToObserversAndAsPairingNotifications) {
    ASSERT_TRUE(write({{"WATCH", "", false, false, {}}}).ok());
    // This is the first read, which sets the state to compare with and announces nothing. The
    // device must exist before an observer can be added.
    auto device = registry().getDevices().at(0);
    auto observer = std::make_shared<RecordingObserver>();
    device->addPropertyObserver(observer, {FRDevicePropertyUDID, FRDevicePropertyName});
    testing_support::NotificationRecorder recorder;

    // Paired, then its identifier becomes readable (after the wrist's first unlock), then unpaired.
    change({{"WATCH", kPairing, true, true, {}}});
    change({{"WATCH", kPairing, true, true, {{FRDevicePropertyUDID, Value("UDID-1")}}}});
    change({{"WATCH", kPairing, false, false, {{FRDevicePropertyUDID, Value("UDID-2")}}}});
    // The second step brings UDID where there was none, the third replaces UDID-1 with UDID-2, and
    // each call carries the earlier value.
    EXPECT_EQ(observer->seen(), (std::vector<std::string>{"WATCH UDID none", "WATCH UDID UDID-1"}));
    // The second step leaves the device paired and active, so it adds no further pairing
    // notification.
    EXPECT_EQ(recorder.names(),
              (std::vector<std::string>{FRPairedDeviceRegistryDeviceDidPairNotification,
                                        FRPairedDeviceRegistryDeviceDidUnpairNotification}));
    EXPECT_EQ(recorder.notifications().at(0).userInfo[kFRDeviceIDKey], Value("WATCH"));
    // The object taken before the changes shows the newest value, as refresh updates devices in
    // place.
    EXPECT_EQ(device->valueForProperty(FRDevicePropertyUDID), Value("UDID-2"));
    EXPECT_FALSE(registry().isPaired());

    // A released observer hears nothing more.
    observer.reset();
    // UDID disappears, which the observer was watching for, but its weak reference no longer
    // locks. The device was unpaired already, so the recorder stays at two names.
    change({{"WATCH", kPairing, false, false, {}}});
    EXPECT_EQ(recorder.names().size(), 2u);
}

TEST_F(RegistryTest, AMalformedFileIsAnErrorNotADeviceList) {
    env_.root().writeFile(kRegistryPath, "not a property list");
    EXPECT_FALSE(readRegistry().ok());
    // The update reads before it changes or writes, so the failed read ends it and the file keeps
    // its text.
    EXPECT_FALSE(write({}).ok()); // nothing is written over what cannot be read
    EXPECT_EQ(env_.root().readFile(kRegistryPath), "not a property list");
}
