// The platform events the interference monitor listens to, each behind a small interface: the
// accelerometer, the HID event system, the external accessories, the audio session and the system
// audio's full mute. A process installs the ones its device has (a simulated device in tests);
// none is installed by default, and the monitor sets up nothing for a missing source.
//
// Invariants: handlers run on the queue a source is given or on the source's own thread, never
// under a lock of the source; a subscription ends when its token is destroyed.
#pragma once

#include <dispatch/queue.h>

#include <foundation/clock.h>
#include <foundation/error.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Diagnostics {

// Ends a subscription when destroyed.
class VKRSubscription {
public:
    virtual ~VKRSubscription() = default;
};
using VKRSubscriptionRef = std::unique_ptr<VKRSubscription>;

// One accelerometer reading, in units of gravity.
struct VKRAcceleration {
    double x = 0, y = 0, z = 0;
};

class VKRAccelerometer {
public:
    // A reading, or the error of an update that brought none.
    using Handler = std::function<void(const std::optional<VKRAcceleration> &reading,
                                       const std::optional<platform::Error> &error)>;
    virtual ~VKRAccelerometer() = default;
    virtual bool isAvailable() const = 0;
    // Readings every `interval`, each handled on `queue`, one at a time.
    virtual void startUpdates(platform::Duration interval, platform::QueueRef queue, Handler handler) = 0;
    virtual void stopUpdates() = 0;
};

// A HID event as the monitor reads it.
struct VKRHIDEvent {
    int type = 0; // 3: keyboard
    int usagePage = 0;
    int usage = 0;
    bool down = false;
};

inline constexpr int kVKRHIDEventTypeKeyboard = 3;

class VKRHIDEventClient {
public:
    using Handler = std::function<void(const VKRHIDEvent &event)>;
    virtual ~VKRHIDEventClient() = default;
    // Services whose primary usage page and usage match.
    virtual void setMatching(int primaryUsagePage, int primaryUsage) = 0;
    // Events of the matched services, delivered on `queue`.
    virtual void schedule(platform::QueueRef queue, Handler handler) = 0;
    virtual void unschedule() = 0;
};

class VKRHIDEventSystem {
public:
    virtual ~VKRHIDEventSystem() = default;
    // None when no client can be made.
    virtual std::shared_ptr<VKRHIDEventClient> createClient() = 0;
};

class VKRAccessoryManager {
public:
    virtual ~VKRAccessoryManager() = default;
    // The model numbers of every connected accessory, in the manager's order.
    virtual std::vector<std::string> connectedModelNumbers() const = 0;
    virtual VKRSubscriptionRef observeConnect(std::function<void()> handler) = 0;
    virtual VKRSubscriptionRef observeDisconnect(std::function<void()> handler) = 0;
    // Asks the manager to deliver its connect and disconnect notifications.
    virtual void registerForLocalNotifications() = 0;
};

// Port types of audio route outputs.
inline constexpr const char *kVKRAudioPortHeadphones = "Headphones";
inline constexpr const char *kVKRAudioPortLineOut = "LineOut";
inline constexpr const char *kVKRAudioPortBuiltInSpeaker = "Speaker";
inline constexpr const char *kVKRAudioPortBuiltInReceiver = "Receiver";

inline constexpr int kVKRAudioInterruptionBegan = 1;
inline constexpr int kVKRAudioInterruptionEnded = 0;

class VKRAudioSession {
public:
    virtual ~VKRAudioSession() = default;
    // The port type of each output of the current route.
    virtual std::vector<std::string> currentRouteOutputPortTypes() const = 0;
    virtual VKRSubscriptionRef observeRouteChange(std::function<void()> handler) = 0;
    // The interruption's type: 1 began, 0 ended.
    virtual VKRSubscriptionRef observeInterruption(std::function<void(int type)> handler) = 0;
};

class VKRSystemAudio {
public:
    virtual ~VKRSystemAudio() = default;
    // The full-mute change with its muted parameter.
    virtual VKRSubscriptionRef observeFullMute(std::function<void(bool muted)> handler) = 0;
};

struct VKRInterferenceSources {
    std::shared_ptr<VKRAccelerometer> accelerometer;
    std::shared_ptr<VKRHIDEventSystem> hidEventSystem;
    std::shared_ptr<VKRAccessoryManager> accessories;
    std::shared_ptr<VKRAudioSession> audioSession;
    std::shared_ptr<VKRSystemAudio> systemAudio;
};

// The sources this process installed (all none until then).
VKRInterferenceSources VKRInstalledInterferenceSources();
void VKRInstallInterferenceSources(VKRInterferenceSources sources);

} // namespace Diagnostics
