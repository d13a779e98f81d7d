// Paired and connected devices from the paired-devices file, deletion through the pairing agent, and
// the session seams: a delayed, withheld, refused or failed session.
#include <bluetooth/devices.h>
#include <bluetooth/testing.h>

#include <hardware/testing.h>

#include <dispatch/semaphore.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::Value;

// Each test starts with an empty bluetooth section, which means the defaults, and three paired
// devices of which two are connected. Session events arrive on `queue_` and signal `heard_` once
// each, so a test must take every signal it causes or the next wait returns too early.
class BluetoothDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        hardware::Simulator::shared().load(Value::dictionary({{"bluetooth", Value::dictionary()}}));
        Value devices = Value::array();
        for (auto [address, services, connected] :
             {std::tuple{"00:11:22:33:44:55", 1 << 18, true}, std::tuple{"00:11:22:33:44:66", 1 << 18, false},
              std::tuple{"00:11:22:33:44:77", 1 << 3, true}})
            devices.append(
                Value::dictionary({{"address", address}, {"services", services}, {"connected", connected}}));
        auto bytes =
            platform::plist::write(Value::dictionary({{"devices", devices}}), platform::plist::Format::XML);
        // The folder has to exist before the file is written into it.
        ASSERT_TRUE(platform::files::createFolder("/var/db/bluetooth").ok());
        ASSERT_TRUE(platform::files::writeAtomically(bluetooth::kPairedDevicesFile, *bytes).ok());
    }
    void TearDown() override {
        // The detached event must land before the fixture goes.
        if (session_ && bluetooth::sessionDetach(session_) == 0) {
            EXPECT_TRUE(heard_.wait(std::chrono::seconds(1)));
        }
    }
    // Attaches and waits for the event; the event's kind and result are kept.
    int attach() {
        // Returns the status without waiting, so the tests wait on `heard_` themselves. A refused
        // attach leaves `session_` unwritten and signals nothing.
        int status =
            bluetooth::sessionAttach("test", {[this](bluetooth::Session, int event, int result, void *) {
                                         lastEvent_ = event;
                                         lastResult_ = result;
                                         heard_.signal();
                                     }},
                                     nullptr, queue_, &session_);
        return status;
    }
    std::set<std::string> addresses(bool connected) {
        bluetooth::Device devices[bluetooth::kMaximumDevices];
        size_t count = bluetooth::kMaximumDevices;
        int status = connected ? bluetooth::localDeviceGetConnectedDevices(session_, devices, &count)
                               : bluetooth::localDeviceGetPairedDevices(session_, devices, &count);
        EXPECT_EQ(status, 0);
        // A set, so the comparisons don't depend on the order of the records.
        std::set<std::string> out;
        for (size_t i = 0; i < count; ++i) {
            char buffer[256];
            EXPECT_EQ(bluetooth::deviceGetAddressString(devices[i], buffer, sizeof buffer), 0);
            out.insert(buffer);
        }
        return out;
    }
    bluetooth::Device pairedDevice(const std::string &address) {
        bluetooth::Device devices[bluetooth::kMaximumDevices];
        size_t count = bluetooth::kMaximumDevices;
        EXPECT_EQ(bluetooth::localDeviceGetPairedDevices(session_, devices, &count), 0);
        for (size_t i = 0; i < count; ++i) {
            char buffer[256];
            bluetooth::deviceGetAddressString(devices[i], buffer, sizeof buffer);
            if (address == buffer)
                return devices[i];
        }
        // No paired device has the handle 0, since each carries the tag bit.
        return 0;
    }

    // Declared first, so it is set up before the queue and the semaphore and goes after them.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::VirtualAuto};
    platform::QueueRef queue_ = platform::Queue::serial("bluetooth-devices-test");
    bluetooth::Session session_ = 0;
    // Atomic because the queue writes them while the test's thread reads them.
    std::atomic<int> lastEvent_{-1};
    std::atomic<int> lastResult_{-1};
    platform::Semaphore heard_;
};

TEST_F(BluetoothDevicesTest, ListsServicesAndDeletion) {
    ASSERT_EQ(attach(), 0);
    // Takes the attached event's signal, leaving none over for the wait in TearDown().
    ASSERT_TRUE(heard_.wait(std::chrono::seconds(1)));
    EXPECT_EQ(addresses(true), (std::set<std::string>{"00:11:22:33:44:55", "00:11:22:33:44:77"}));
    EXPECT_EQ(addresses(false).size(), 3u);

    // Room for one among three records: the listing must stop there and report 1, not 3.
    bluetooth::Device one[1];
    size_t room = 1;
    ASSERT_EQ(bluetooth::localDeviceGetPairedDevices(session_, one, &room), 0);
    EXPECT_EQ(room, 1u);
    uint32_t services = 0;
    // The third record was written with 1 << 3, so the mask must come back as 8.
    ASSERT_EQ(bluetooth::deviceGetSupportedServices(pairedDevice("00:11:22:33:44:77"), &services), 0);
    EXPECT_EQ(services, 1u << 3);

    bluetooth::PairingAgent agent = 0;
    ASSERT_EQ(bluetooth::pairingAgentCreate(session_, {}, nullptr, &agent), 0);
    const bluetooth::Device doomed = pairedDevice("00:11:22:33:44:66");
    // A deletion refused by the seam must leave all three records in the file.
    bluetooth::testkit::failDeletes(true);
    EXPECT_NE(bluetooth::pairingAgentDeletePairedDevice(agent, doomed), 0);
    EXPECT_EQ(addresses(false).size(), 3u);
    bluetooth::testkit::failDeletes(false);
    EXPECT_EQ(bluetooth::pairingAgentDeletePairedDevice(agent, doomed), 0);
    // The handle still names its address, but the record is gone, so the second deletion fails and
    // adds nothing to the deletions checked next.
    EXPECT_NE(bluetooth::pairingAgentDeletePairedDevice(agent, doomed), 0) << "already gone";
    EXPECT_EQ(bluetooth::testkit::deletions(), (std::vector<std::string>{"00:11:22:33:44:66"}));
    EXPECT_EQ(addresses(false).count("00:11:22:33:44:66"), 0u);
    EXPECT_EQ(bluetooth::pairingAgentDestroy(agent), 0);
    // This device is still paired, so the refusal comes from the destroyed agent alone.
    EXPECT_NE(bluetooth::pairingAgentDeletePairedDevice(agent, pairedDevice("00:11:22:33:44:55")), 0);
}

TEST_F(BluetoothDevicesTest, SessionSeams) {
    // The refusal must carry the seam's own code. It comes before a session exists, so no signal
    // is left behind for the waits below.
    bluetooth::testkit::failAttach(7);
    EXPECT_EQ(attach(), 7);
    bluetooth::testkit::failAttach(0);

    bluetooth::testkit::delaySession(std::chrono::seconds(5));
    // Measured on the platform's clock, the one the delay runs on, so the five seconds are not
    // real waiting.
    const auto before = platform::Clock::monotonic();
    ASSERT_EQ(attach(), 0);
    ASSERT_TRUE(heard_.wait(std::chrono::seconds(30)));
    EXPECT_GE(platform::Clock::monotonic() - before, std::chrono::seconds(5));
    EXPECT_EQ(lastEvent_, bluetooth::kSessionAttached);

    // The event has been handled by the time this returns; the wait after it takes the signal so
    // that the detached event can be told apart.
    bluetooth::testkit::failSessions(4);
    ASSERT_TRUE(heard_.wait(std::chrono::seconds(1)));
    EXPECT_EQ(lastEvent_, bluetooth::kSessionFailed);
    EXPECT_EQ(lastResult_, 4);
    // A failure event doesn't remove the session, so it is detached here before `session_` is
    // overwritten by the next attach.
    bluetooth::sessionDetach(session_);
    ASSERT_TRUE(heard_.wait(std::chrono::seconds(1))); // detached

    bluetooth::testkit::withholdSession(true);
    ASSERT_EQ(attach(), 0);
    // The five-second delay is still set, so a wait of twenty shows that the event is withheld and
    // not merely late.
    EXPECT_FALSE(heard_.wait(std::chrono::seconds(20)));
}

} // namespace
