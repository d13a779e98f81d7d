// The interference monitor fed by the simulated device: motion, a volume button, headphones, mute
// and an accessory, each turned into its notification.
#include "fixture.h"

#include <VKRHardwareInterferenceSources.h>
#include <VKRInterferenceNotification.h>

#include <testing/eventually.h>
#include <testing/notification_recorder.h>

namespace presence_test {

// Starts an interference monitor on the device's own sources, changes sections of the simulated
// phone and waits until a recorder has seen the headphones, mute, volume button and motion
// notifications. The recorder is made before the monitor and outlives it, so it is there for
// whatever the monitor posts.
TEST_F(PresenceTest, TheMonitorsAreFedByTheDevice) {
    install("phone");
    testing_support::NotificationRecorder recorder;
    {
        VKRInterferenceNotification monitor(VKRHardwareInterferenceSources());
        // Started before the first change, so that each set below reaches a monitor that is
        // already listening.
        monitor.startInterferenceNotifications();
        auto &simulator = hardware::Simulator::shared();
        // One change of the audio section accounts for two notifications, headphones connected and
        // audio muted.
        simulator.set("audio",
                      Value::dictionary({{"outputs", Value::array({"Headphones"})}, {"muted", true}}));
        simulator.set("buttons",
                      Value::array({Value::dictionary({{"usagePage", 12}, {"usage", 233}, {"down", true}})}));
        simulator.set("accessories", Value::array({Value::dictionary({{"modelNumber", "DK-7"}})}));
        platform::Clock::advance(std::chrono::milliseconds(50));
        simulator.set("motion",
                      Value::dictionary({{"available", true}, {"reading", Value::array({3.0, 0.0, 0.0})}}));
        EXPECT_TRUE(testing_support::eventually([&] {
            return recorder.count(kVKRHeadphonesConnectedNotification) &&
                   recorder.count(kVKRAudioMutedNotification) &&
                   recorder.count(kVKRVolumeButtonPressedNotification) &&
                   recorder.count(kVKRMotionDetectedNotification);
        })) << ::testing::PrintToString(recorder.names());
    }
    // Waits for blocks already queued on the main queue to run while the recorder still exists.
    platform::Queue::main()->sync([] {});
}

} // namespace presence_test
