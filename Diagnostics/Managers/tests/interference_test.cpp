// The interference monitor over test sources: motion by spread, buttons by usage, accessories,
// headphones, mute and interruptions, each posted as its notification; missing sources set up
// nothing.
#include "fixture.h"

#include <VKRInterferenceNotification.h>

#include <testing/notification_recorder.h>

namespace diagnostics_test {
namespace {

using Diagnostics::testing::TestInterferenceSources;

// The fixture does not build the monitor itself, so a test can change its sources first and then
// call start(). Members are destroyed in reverse order of declaration, so monitor_ goes before the
// recorder and the sources it was built on.
class InterferenceTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    TestInterferenceSources sources_;
    testing_support::NotificationRecorder posted_;
    std::unique_ptr<VKRInterferenceNotification> monitor_;

    // Starts the monitor as soon as it is built, so whatever a test wants to be missing must be
    // arranged in sources_ before this call.
    void start() {
        monitor_ = std::make_unique<VKRInterferenceNotification>(sources_.sources());
        monitor_->startInterferenceNotifications();
    }
    size_t count(const char *name) const { return posted_.count(name); }
};

TEST_F(InterferenceTest, MotionCountsTheSpreadOfEachAxisFromItsStartingValues) {
    start();
    EXPECT_EQ(sources_.accelerometer->interval(), std::chrono::milliseconds(10));
    // The readings build on one another, so the order of the steps matters. From -1.0 to 0.95 the
    // z axis spreads 1.95, which is above 1.7 and posts once. The reading that triggered is not
    // carried over: the following -1.0 would otherwise make 1.95 again, yet it is only about 1.0
    // away from a start near 0. Then 0.75 gives 1.75 and posts, and -1.8 gives 1.8 from the new
    // start.
    struct Step {
        const char *why;
        VKRAcceleration reading;
        size_t detectedSoFar;
    } steps[] = {
        {"lying still on its back", {0.01, -0.02, -1.0}, 0},
        {"still, slightly noisy", {-0.01, 0.01, -0.98}, 0},
        {"turned over: z from about -1 to about +1", {0.0, 0.0, 0.95}, 1},
        {"after the reset the highest z starts near 0 again", {0.0, 0.0, -1.0}, 1},
        {"a spread above 1.7 from the reset", {0.0, 0.0, 0.75}, 2},
        {"a jolt below -1.7 on its own", {0.0, 0.0, -1.8}, 3},
    };
    for (const auto &s : steps) {
        // The source returns false once nobody takes its readings, as the next test shows, so this
        // assertion proves that the step reached the monitor before the count is judged.
        ASSERT_TRUE(sources_.accelerometer->read(s.reading.x, s.reading.y, s.reading.z)) << s.why;
        EXPECT_EQ(count(kVKRMotionDetectedNotification), s.detectedSoFar) << s.why;
    }
}

TEST_F(InterferenceTest, AnUpdateWithoutAReadingStopsMotionForGood) {
    start();
    ASSERT_TRUE(sources_.accelerometer->fail(platform::Error("CMErrorDomain", 102)));
    EXPECT_FALSE(sources_.accelerometer->running());
    // A z of 5 is far beyond the 1.7 spread and would post if the monitor were still listening.
    // The zero count below therefore shows that motion really ended and did not just skip one
    // update.
    EXPECT_FALSE(sources_.accelerometer->read(0, 0, 5));
    EXPECT_EQ(count(kVKRMotionDetectedNotification), 0u);
}

TEST_F(InterferenceTest, ButtonsPostByUsageAndAPressPostsTwice) {
    start();
    auto client = sources_.hidEventSystem->client;
    ASSERT_TRUE(client);
    EXPECT_EQ(client->matching(), (std::pair<int, int>(11, 1)));
    // The rows that post nothing each differ from a posting row in one field: the usage, the usage
    // page or the event type. The last field tells press from release; both post, so usage 233
    // pressed and released adds two volume notifications.
    struct Event {
        VKRHIDEvent event;
        const char *posts; // nullptr: nothing
    } events[] = {
        {{3, 12, 233, true}, kVKRVolumeButtonPressedNotification},
        {{3, 12, 233, false}, kVKRVolumeButtonPressedNotification},
        {{3, 12, 234, true}, kVKRVolumeButtonPressedNotification},
        {{3, 12, 48, true}, kVKRSleepWakeButtonPressedNotification},
        {{3, 12, 64, true}, nullptr},  // the home button
        {{3, 7, 233, true}, nullptr},  // another usage page
        {{1, 12, 233, true}, nullptr}, // not a keyboard event
    };
    size_t volume = 0, power = 0;
    for (const auto &e : events) {
        ASSERT_TRUE(client->send(e.event));
        // This compares pointers, not text, which works because the table takes its entries from
        // the same constants. A nullptr row adds to neither counter.
        volume += e.posts == kVKRVolumeButtonPressedNotification;
        power += e.posts == kVKRSleepWakeButtonPressedNotification;
        EXPECT_EQ(count(kVKRVolumeButtonPressedNotification), volume);
        EXPECT_EQ(count(kVKRSleepWakeButtonPressedNotification), power);
    }
    // The total catches a notification posted under some other name, which the two counts above
    // would miss.
    EXPECT_EQ(posted_.notifications().size(), volume + power);
}

TEST_F(InterferenceTest, AccessoriesPostTheModelNumbersConnectedNow) {
    start();
    EXPECT_TRUE(sources_.accessories->registered());
    sources_.accessories->attach("A1234");
    sources_.accessories->attach("B5678");
    sources_.accessories->detach("A1234");
    sources_.accessories->detach("B5678");
    auto all = posted_.notifications();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].name, "VKRAccessoryConnectedNotification");
    // Each notification carries the list as it stands after the change, not the accessory that
    // changed. The second attach therefore lists both models, and detaching A1234 reports B5678,
    // the one that remains.
    EXPECT_EQ(all[1].userInfo,
              Value::dictionary({{"accessoryModelNumber", Value::array({"A1234", "B5678"})}}));
    EXPECT_EQ(all[2].name, kVKRAccessoryDisconnectedNotification);
    EXPECT_EQ(all[2].userInfo, Value::dictionary({{"accessoryModelNumber", Value::array({"B5678"})}}));
    EXPECT_EQ(all[3].userInfo, Value::dictionary({{"accessoryModelNumber", Value::array()}}))
        << "the last one out leaves an empty list";
}

TEST_F(InterferenceTest, RouteChangesMuteAndInterruptions) {
    start();
    auto &audio = *sources_.audioSession;
    audio.changeRoute({kVKRAudioPortHeadphones});
    audio.changeRoute({kVKRAudioPortBuiltInSpeaker});
    audio.changeRoute({kVKRAudioPortLineOut});
    // One line-out port is enough to count as headphones, even with the built-in speaker in the
    // same route. The route before this one was already connected, and the change is still posted:
    // repeats are not filtered out.
    audio.changeRoute({kVKRAudioPortLineOut, kVKRAudioPortBuiltInSpeaker});
    sources_.systemAudio->fullMuteChanged(true);
    sources_.systemAudio->fullMuteChanged(false);
    audio.interrupt(kVKRAudioInterruptionBegan);
    audio.interrupt(kVKRAudioInterruptionEnded);
    // Eight calls lead to six names. The four route changes post one each, while unmuting and the
    // end of the interruption post nothing.
    EXPECT_EQ(posted_.names(),
              (std::vector<std::string>{
                  kVKRHeadphonesConnectedNotification, "VKRHeadphonesDisconnectedNotification",
                  kVKRHeadphonesConnectedNotification, kVKRHeadphonesConnectedNotification,
                  kVKRAudioMutedNotification, kVKRAudioSessionInterruptNotification}));
}

TEST_F(InterferenceTest, MissingSourcesSetUpNothingAndADestroyedMonitorStopsObserving) {
    // Both settings must precede start(), which is where the monitor looks for its sources. A
    // missing accelerometer or HID client must leave the rest of the start intact.
    sources_.accelerometer->available = false;
    sources_.hidEventSystem->failCreation = true;
    start();
    EXPECT_FALSE(sources_.accelerometer->running());
    EXPECT_FALSE(monitor_->hidClient());
    // Accessories, route and mute all posted in the tests above while a monitor lived. The same
    // three calls after its destruction must neither post nor reach the freed object.
    monitor_.reset();
    sources_.accessories->attach("A1");
    sources_.audioSession->changeRoute({kVKRAudioPortHeadphones});
    sources_.systemAudio->fullMuteChanged(true);
    EXPECT_TRUE(posted_.notifications().empty());

    VKRInterferenceNotification bare(VKRInterferenceSources{});
    bare.startInterferenceNotifications();
    // With no audio session there is no headphone port to find, so the route counts as
    // disconnected and that is still posted. The recorder was empty until here, so this single
    // name also shows that starting without sources posted nothing.
    bare.audioRouteChanged();
    EXPECT_EQ(posted_.names(), (std::vector<std::string>{"VKRHeadphonesDisconnectedNotification"}));
    EXPECT_TRUE(bare.getAccessoryModelNumbers().empty());
}

} // namespace
} // namespace diagnostics_test
