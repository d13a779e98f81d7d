// The Bluetooth session service: events on the session's queue, module power with unknown reads and
// its changed event, a scan's statuses and found names, and every session and agent given back.
#include <bluetooth/session.h>

#include <hardware/testing.h>

#include <dispatch/semaphore.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using platform::Value;

// Callbacks arrive on `queue_` while the test body runs on its own thread, so `events_` is guarded
// by `mutex_` and the body moves on only by waiting on `heard_`.
class BluetoothTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the body must have detached its sessions
    // and destroyed its agents by now, or their handles still count as open.
    void TearDown() override { EXPECT_EQ(hardware::Simulator::shared().openHandles(), 0u); }
    // Adds the event before signalling, so a woken waiter finds it in the list. Each call signals
    // once, so the body waits once per expected event to stay in step.
    void record(const std::string &what) {
        std::lock_guard lock(mutex_);
        events_.push_back(what);
        heard_.signal();
    }
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::VirtualAuto};
    platform::QueueRef queue_ = platform::Queue::serial("bluetooth-test");
    std::mutex mutex_;
    std::vector<std::string> events_;
    platform::Semaphore heard_;
};

TEST_F(BluetoothTest, SessionPowerAndScan) {
    hardware::Simulator::shared().load(Value::dictionary(
        {{"bluetooth",
          Value::dictionary({{"power", "off"},
                             {"unknownReads", 1},
                             {"scan", Value::dictionary({{"stops", 1.0}})},
                             {"devices", Value::array({"Cuff", Value::dictionary({{"readFails", true}}),
                                                       std::string(300, 'n')})}})}}));
    bluetooth::Session session = 0;
    // No out argument is passed here, so the session is known only from the callback. It is stored
    // before `record` signals, which makes it readable once the wait returns.
    ASSERT_EQ(bluetooth::sessionAttach("test", {[&](bluetooth::Session s, int event, int, void *) {
                                           session = s;
                                           record("session " + std::to_string(event));
                                       }},
                                       nullptr, queue_),
              0);
    ASSERT_TRUE(heard_.wait(std::chrono::seconds(1)));
    bluetooth::LocalDevice device = 0;
    ASSERT_EQ(bluetooth::localDeviceGetDefault(session, &device), 0);
    ASSERT_EQ(bluetooth::localDeviceAddCallbacks(device,
                                                 {[&](bluetooth::LocalDevice, int event, int, void *) {
                                                     record("power " + std::to_string(event));
                                                 }},
                                                 nullptr),
              0);
    uint32_t state = 0;
    // With "unknownReads" at 1 the first read succeeds but says unknown, and the second gives the
    // loaded "off".
    EXPECT_EQ(bluetooth::localDeviceGetModulePower(device, 1, &state), 0);
    EXPECT_EQ(state, bluetooth::kPowerUnknown);
    EXPECT_EQ(bluetooth::localDeviceGetModulePower(device, 1, &state), 0);
    EXPECT_EQ(state, bluetooth::kPowerOff);
    EXPECT_EQ(bluetooth::localDeviceSetModulePower(device, 1, bluetooth::kPowerOn), 0);
    // Waiting for the power event here keeps its signal from being taken for the first scan status
    // later.
    ASSERT_TRUE(heard_.wait(std::chrono::seconds(1)));
    EXPECT_TRUE(bluetooth::isPoweredOn());

    bluetooth::DiscoveryAgent agent = 0;
    std::vector<std::string> names;
    ASSERT_EQ(bluetooth::discoveryAgentCreate(
                  session,
                  {[&](bluetooth::DiscoveryAgent, int status, int, void *) {
                       record("status " + std::to_string(status));
                   },
                   [&](bluetooth::DiscoveryAgent, int, bluetooth::Device found, uint32_t, void *) {
                       // Room for 255 characters and the terminator, so the 300-character name
                       // comes back cut to 255.
                       char name[256];
                       names.push_back(bluetooth::deviceGetDefaultName(found, name, sizeof name) == 0 ? name
                                                                                                      : "?");
                   }},
                  nullptr, &agent),
              0);
    ASSERT_EQ(bluetooth::discoveryAgentStartScan(agent, 0, -1), 0);
    ASSERT_TRUE(heard_.wait(std::chrono::seconds(1)));
    ASSERT_TRUE(heard_.wait(std::chrono::seconds(2)));
    // `names` has no lock, so it is read only after the wait for the second status; the test
    // relies on the finds coming before that.
    EXPECT_EQ(names, (std::vector<std::string>{"Cuff", "?", std::string(255, 'n')}));
    EXPECT_EQ(bluetooth::discoveryAgentDestroy(agent), 0);
    EXPECT_EQ(bluetooth::localDeviceRemoveCallbacks(device), 0);
    EXPECT_EQ(bluetooth::sessionDetach(session), 0);
    // The detach reports an event too. Its callback refers to locals of this body, so the wait
    // must come before they go out of scope.
    ASSERT_TRUE(heard_.wait(std::chrono::seconds(1)));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(events_,
              (std::vector<std::string>{"session 0", "power 0", "status 0", "status 1", "session 1"}));
}

TEST_F(BluetoothTest, RefusedAndSilentCalls) {
    hardware::Simulator::shared().load(Value::dictionary(
        {{"bluetooth", Value::dictionary({{"attach", "silent"}, {"setRefused", true}, {"agent", false}})}}));
    bool heard = false;
    bluetooth::Session session = 0;
    // The silent attach runs no callback, so the session has to come from the out argument.
    ASSERT_EQ(bluetooth::sessionAttach("test", {[&](bluetooth::Session, int, int, void *) { heard = true; }},
                                       nullptr, queue_, &session),
              0);
    // The queue is serial, so an empty synchronous block returns after everything queued earlier
    // has run; `heard` can then be read without a lock.
    queue_->sync([] {});
    EXPECT_FALSE(heard);
    bluetooth::DiscoveryAgent agent = 0;
    EXPECT_NE(bluetooth::discoveryAgentCreate(session, {}, nullptr, &agent), 0);
    bluetooth::LocalDevice device = 0;
    ASSERT_EQ(bluetooth::localDeviceGetDefault(session, &device), 0);
    EXPECT_NE(bluetooth::localDeviceSetModulePower(device, 1, bluetooth::kPowerOn), 0);
    EXPECT_EQ(bluetooth::sessionDetach(session), 0);
    queue_->sync([] {});
    hardware::Simulator::shared().fail("bluetooth.attach");
    EXPECT_NE(bluetooth::sessionAttach("test", {}, nullptr, queue_), 0);
}

} // namespace
