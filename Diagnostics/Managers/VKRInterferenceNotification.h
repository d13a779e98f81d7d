// VKRInterferenceNotification: everything that can spoil a measurement while a test runs (the phone
// moved, a button pressed, an accessory or headphones plugged or unplugged, audio muted or
// interrupted) turned into one notification per kind on the default centre, posted on the thread
// the event arrives on. Once started its detections run for the life of the monitor.
//
// Invariants:
// - Motion: the highest and lowest reading of each axis start at the smallest positive normal
//   double and the largest finite one; a spread above 1.7 on any axis posts once and starts them
//   again. One reading is handled at a time; an update without a reading stops the updates for good.
// - Buttons: keyboard events of usage page 12, usage 48 (power) or 233/234 (volume); press and
//   release are not told apart, so one press posts twice.
// - Accessories post the model numbers of all accessories connected now; a route change posts
//   headphones connected when an output is headphones or line out, else disconnected; only muting
//   and the beginning of an interruption post.
#pragma once

#include "VKRInterferenceSources.h"

#include <foundation/notification_center.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Diagnostics {

inline constexpr const char *kVKRMotionDetectedNotification = "VKRMotionDetectedNotification";
inline constexpr const char *kVKRSleepWakeButtonPressedNotification = "VKRSleepWakeButtonPressedNotification";
inline constexpr const char *kVKRVolumeButtonPressedNotification = "VKRVolumeButtonPressedNotification";
inline constexpr const char *kVKRAccessoryDisconnectedNotification = "VKRAccessoryDisconnectedNotification";
inline constexpr const char *kVKRHeadphonesConnectedNotification = "VKRHeadphonesConnectedNotification";
inline constexpr const char *kVKRAudioMutedNotification = "VKRAudioMutedNotification";
inline constexpr const char *kVKRAudioSessionInterruptNotification = "VKRAudioSessionInterruptNotification";
inline constexpr const char *kVKRAccessoryModelNumberKey = "accessoryModelNumber";

// The spread (in units of gravity) above which the phone counts as moved.
inline constexpr double kVKRMotionSpreadLimit = 1.7;
inline constexpr platform::Duration kVKRMotionUpdateInterval = std::chrono::milliseconds(10);

class VKRInterferenceNotification {
public:
    // The process's monitor, over the installed sources.
    static VKRInterferenceNotification &sharedInstance();
    explicit VKRInterferenceNotification(VKRInterferenceSources sources);
    ~VKRInterferenceNotification();
    VKRInterferenceNotification(const VKRInterferenceNotification &) = delete;
    VKRInterferenceNotification &operator=(const VKRInterferenceNotification &) = delete;

    void startInterferenceNotifications();
    void startMotionDetection();
    void startHardwareButtonDetection();
    void startAccessoryConnectDetection();
    void startAccessoryDisconnectDetection();
    void startHeadsetDetection();
    void startAudioInterruptDetection();
    void startAudioMutedDetection();

    void accessoryDidConnect();
    void accessoryDidDisconnect();
    std::vector<std::string> getAccessoryModelNumbers() const;
    void audioRouteChanged();
    void audioMuted(bool muted);
    void audioSystemInterrupt(int type);
    void handleHIDEvent(const VKRHIDEvent &event);
    void handleAcceleration(const std::optional<VKRAcceleration> &reading,
                            const std::optional<platform::Error> &error);

    const std::shared_ptr<VKRHIDEventClient> &hidClient() const { return hidClient_; }

private:
    void resetMotion();

    VKRInterferenceSources sources_;
    std::shared_ptr<VKRHIDEventClient> hidClient_;
    platform::QueueRef motionQueue_;
    platform::QueueRef hidQueue_;
    std::mutex mutex_;
    std::vector<VKRSubscriptionRef> subscriptions_;
    // The running extremes per axis; touched only on the motion queue.
    std::array<double, 3> highest_{}, lowest_{};
    bool motionRunning_ = false;
};

} // namespace Diagnostics
