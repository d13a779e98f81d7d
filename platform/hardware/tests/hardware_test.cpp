// The simulated device: the description from its file and the simulator, script steps on the
// clock, HID events at the report interval, the baseband's reset, NFC answers late or never,
// faults per call and every handle given back.
#include <hardware/hid.h>
#include <hardware/peripherals.h>
#include <hardware/radios.h>
#include <hardware/testing.h>

#include <dispatch/semaphore.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <registry/registry.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

using namespace platform;

// Describes a device with one HID service whose usage page and usage are the pair that sample()
// matches on, so its check for exactly one service holds. Tests vary the `events` part alone.
Value gyroDevice(Value events) {
    return Value::dictionary(
        {{"hid", Value::dictionary(
                     {{"services", Value::array({Value::dictionary({{"PrimaryUsagePage", 0xFF00},
                                                                    {"PrimaryUsage", 9},
                                                                    {"events", std::move(events)}})})}})}});
}

class HardwareTest : public ::testing::Test {
protected:
    // Runs after the test body, when the body's local clients, devices and observers are already
    // destroyed, so a count above zero here means a handle was not given back.
    void TearDown() override {
        EXPECT_EQ(hardware::Simulator::shared().openHandles(), 0u);
        EXPECT_EQ(registry::openHandleCount(), 0u);
    }
    // Events the gyro service sends while the run loop runs for `duration`.
    std::vector<hardware::hid::Event> sample(Duration duration, int64_t intervalMicros) {
        // Declared before the client so that it outlives it: the callback below holds a reference
        // to this vector.
        std::vector<hardware::hid::Event> events;
        auto client = hardware::hid::EventSystemClient::create();
        EXPECT_TRUE(client);
        // EXPECT_TRUE does not leave the function, and the ASSERT forms cannot be used in one that
        // returns a value, so this return keeps a null client from being dereferenced.
        if (!client)
            return events;
        client->setMatching({{"PrimaryUsagePage", Value(0xFF00)}, {"PrimaryUsage", Value(9)}});
        auto services = client->copyServices();
        EXPECT_EQ(services.size(), 1u);
        client->scheduleWithRunLoop(RunLoop::current(), RunLoop::kDefaultMode);
        // The interval is in microseconds: 10000 means one event each 10 ms, which makes 10 events
        // in a 100 ms run.
        services[0]->setProperty("ReportInterval", Value(intervalMicros));
        client->registerEventCallback(
            [&](void *, void *, const hardware::hid::Event &event) { events.push_back(event); }, nullptr,
            nullptr);
        RunLoop::current().runFor(duration);
        // The callback refers to a local of this function, so it is taken off before the return.
        client->unregisterEventCallback();
        client->unscheduleFromRunLoop();
        return events;
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::VirtualAuto};
};

TEST_F(HardwareTest, HidServiceSendsEventsAtItsReportInterval) {
    hardware::Simulator::shared().load(
        gyroDevice(Value::dictionary({{"type", 20},
                                      {"values", Value::array({0.5, 1.5, 2.5})},
                                      {"integers", Value::dictionary({{"5", 9}})}})));
    auto events = sample(std::chrono::milliseconds(100), 10000);
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(events[0].type, 20u);
    // A field number holds the event type in its upper 16 bits and the field's index below them:
    // 20 * 65536 + 1 is field 1 of type 20, the second of `values`. The key "5" under `integers`
    // is reached in the same way on the next line.
    EXPECT_EQ(events[0].floatValue(20 * 65536 + 1), 1.5);
    EXPECT_EQ(events[0].integerValue(20 * 65536 + 5), 9);
    // 24 MHz ticks, 10 ms apart.
    EXPECT_EQ(events[1].timestamp - events[0].timestamp, 240000u);
    // The simulator's call log names a call together with its argument, so this checks both that
    // the interval arrived as 10000 and that it was set once.
    EXPECT_EQ(hardware::Simulator::shared().callCount("hid.setProperty ReportInterval=10000"), 1u);
}

TEST_F(HardwareTest, HidSilenceLimitsAndFailures) {
    hardware::Simulator::shared().load(gyroDevice(Value::dictionary({{"type", 20}, {"silent", true}})));
    // At 5 ms, a run of 50 ms has room for ten events, so an empty result comes from `silent` and
    // not from too short a run.
    EXPECT_TRUE(sample(std::chrono::milliseconds(50), 5000).empty());
    hardware::Simulator::shared().load(gyroDevice(Value::dictionary({{"type", 13}, {"count", 3}})));
    auto events = sample(std::chrono::milliseconds(50), 5000);
    // The same 50 ms run would fit ten events; `count` stops the service after three.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, 13u); // a foreign type, as described
    hardware::Simulator::shared().fail("hid.createClient", 1);
    EXPECT_FALSE(hardware::hid::EventSystemClient::create());
    // The fault above was set for one call, so the second create must succeed. Its client is a
    // temporary that ends with the statement and leaves no handle for TearDown to find.
    EXPECT_TRUE(hardware::hid::EventSystemClient::create());
}

TEST_F(HardwareTest, DeviceFileIsReadAgainAndItsScriptRunsOnTheClock) {
    Value device = Value::dictionary(
        {{"accessories", Value::array()},
         {"registry",
          Value::dictionary(
              {{"entries", Value::array({Value::dictionary({{"class", "CorvaneMultitouchSPI"}})})}})},
         {"multitouch", Value::dictionary({{"present", true}})},
         {"script",
          Value::array({Value::dictionary(
              {{"at", 90},
               {"set", Value::dictionary({{"accessories", Value::array({Value::dictionary(
                                                              {{"modelNumber", "DOCK-1"}})})}})}})})}});
    auto bytes = plist::write(device, plist::Format::XML);
    // There is no load() in this test: writing the file under the environment's root is what makes
    // the simulator take up the description.
    env_.root().writeFile(hardware::kDevicePath, std::string(bytes->begin(), bytes->end()));
    auto touch = hardware::MultitouchDevice::openDefault();
    ASSERT_TRUE(touch);
    EXPECT_NE(touch->service(), 0u);
    touch.reset();
    EXPECT_TRUE(hardware::connectedAccessoryModelNumbers().empty());
    // The script step is set for 90 seconds, so going to 91 passes it. The check before this line
    // shows that the step had not run early.
    Clock::advance(std::chrono::seconds(91));
    EXPECT_EQ(hardware::connectedAccessoryModelNumbers(), std::vector<std::string>{"DOCK-1"});
}

TEST_F(HardwareTest, BasebandLeavesResetAndItsReadsFail) {
    hardware::Simulator::shared().load(Value::dictionary(
        {{"baseband", Value::dictionary({{"present", true}, {"inResetFor", 3.0}, {"readsFailAfter", 2}})}}));
    auto baseband = hardware::BasebandController::create();
    ASSERT_TRUE(baseband);
    EXPECT_FALSE(baseband->maxRecoveryTime());
    // Comparing with true or false also proves that the read succeeded, since an empty result
    // equals neither. The later EXPECT_FALSE without a comparison checks for an empty result
    // instead.
    EXPECT_EQ(baseband->isInReset(), true);
    // Exactly the 3.0 seconds of `inResetFor`, so the reset must be over at its end and not just
    // after it.
    Clock::advance(std::chrono::seconds(3));
    EXPECT_EQ(baseband->isInReset(), false);
    EXPECT_FALSE(baseband->isInReset()); // the third read fails
    // The controller is given up before the description that it was opened from is replaced.
    baseband.reset();
    hardware::Simulator::shared().load(Value::dictionary());
    EXPECT_FALSE(hardware::BasebandController::create());
}

TEST_F(HardwareTest, NfcAnswersLateOrNever) {
    Queue::startMainLoopThread();
    hardware::Simulator::shared().load(Value::dictionary(
        {{"nfc", Value::dictionary({{"framework", true},
                                    {"suspended", true},
                                    {"suspendedAfter", 2},
                                    {"registrationAfter", "never"},
                                    {"missingClasses", Value::array({"QuarnbyCardManager"})},
                                    {"serial", "SE-1"}})}}));
    EXPECT_TRUE(hardware::nfc::classExists(hardware::nfc::kCardEmulationClass));
    EXPECT_FALSE(hardware::nfc::classExists(hardware::nfc::kCardManagerClass));
    EXPECT_EQ(hardware::nfc::secureElementSerialNumber(), "SE-1");
    // The semaphore and the flag stand outside the inner block so that they outlive the emulation
    // object, whose handler refers to both.
    Semaphore heard;
    bool suspended = false;
    {
        hardware::nfc::CardEmulation emulation(Queue::global(), [&](bool s) {
            suspended = s;
            heard.signal();
        });
        emulation.startCardEmulation();
        // The suspension is due after 2 seconds, and a wait of 3 leaves one second to spare. The
        // handler sets the flag before it signals, so the flag can be read once the wait succeeds.
        EXPECT_TRUE(heard.wait(std::chrono::seconds(3)));
        EXPECT_TRUE(suspended);
        hardware::nfc::CardManager manager(Queue::global());
        bool answered = false;
        manager.serverRegistrationInfo(0, [&](int, std::optional<Value::Dictionary>) { answered = true; });
        // The registration handler does not signal `heard`, so this wait serves to let 5 seconds
        // pass. Its timing out also shows that no second suspension notice came.
        EXPECT_FALSE(heard.wait(std::chrono::seconds(5)));
        EXPECT_FALSE(answered);
    }
    // The description still has the framework present, so the failure below comes from the
    // injected fault alone.
    hardware::Simulator::shared().fail("nfc.load");
    EXPECT_FALSE(hardware::nfc::loadFramework());
}

TEST_F(HardwareTest, ObserversHearRouteMuteAndAccessoryChanges) {
    hardware::Simulator::shared().load(
        Value::dictionary({{"audio", Value::dictionary({{"outputs", Value::array({"Speaker"})}})},
                           {"accessories", Value::array()}}));
    std::vector<std::string> heard;
    auto route = hardware::observeAudioRoute([&] { heard.push_back("route"); });
    auto mute = hardware::observeFullMute([&](bool muted) { heard.push_back(muted ? "muted" : "unmuted"); });
    auto accessories =
        hardware::observeAccessories([&](bool came) { heard.push_back(came ? "came" : "went"); });
    // One set() changes two things, the outputs from Speaker to Headphones and the mute from
    // absent to true, so two observers are heard from, the route first.
    hardware::Simulator::shared().set(
        "audio", Value::dictionary({{"outputs", Value::array({"Headphones"})}, {"muted", true}}));
    hardware::Simulator::shared().set("accessories",
                                      Value::array({Value::dictionary({{"modelNumber", "D"}})}));
    EXPECT_EQ(hardware::audioRouteOutputs(), std::vector<std::string>{"Headphones"});
    // Comparing the whole list checks the order too, and that no observer was called twice or for
    // a change that was not its own.
    EXPECT_EQ(heard, (std::vector<std::string>{"route", "muted", "came"}));
}

} // namespace
