/*
 * Connects the interference sources to the notification centre. The constructor takes the sources
 * and makes the HID client; each start method registers a callback that leads to a public handler,
 * and the handler filters the event and posts. Subscription tokens collect in one list guarded by
 * mutex_, while the motion extremes are the one thing handlers remember between events. The
 * callbacks hold a bare this, so the destructor has to end the sources and drain both queues
 * before the members go.
 */
#include "VKRInterferenceNotification.h"

#include <cfloat>
#include <cmath>

namespace Diagnostics {
namespace {

// Two of the names are posted as literals, as nothing observes them.
constexpr const char *kAccessoryConnected = "VKRAccessoryConnectedNotification";
constexpr const char *kHeadphonesDisconnected = "VKRHeadphonesDisconnectedNotification";

constexpr int kConsumerUsagePage = 12;
constexpr int kPowerUsage = 48;
constexpr int kVolumeUpUsage = 233;
constexpr int kVolumeDownUsage = 234;
// This pair selects which services the client listens to; the consumer page above is compared with
// each event they send.
constexpr int kButtonsPrimaryUsagePage = 11;
constexpr int kButtonsPrimaryUsage = 1;

void post(const char *name, platform::Value userInfo = {}) {
    platform::NotificationCenter::defaultCenter().post(name, nullptr, std::move(userInfo));
}

// With no models the dictionary still holds the key, with an empty array.
platform::Value modelNumbers(const std::vector<std::string> &models) {
    platform::Value list = platform::Value::array();
    for (const auto &model : models)
        list.append(model);
    return platform::Value::dictionary({{kVKRAccessoryModelNumberKey, list}});
}

} // namespace

// The sources are copied at the first call, so they must be installed before it; a later install
// does not reach this monitor. The object is never deleted, so its destructor does not run at
// process exit.
VKRInterferenceNotification &VKRInterferenceNotification::sharedInstance() {
    static auto *shared = new VKRInterferenceNotification(VKRInstalledInterferenceSources());
    return *shared;
}

VKRInterferenceNotification::VKRInterferenceNotification(VKRInterferenceSources sources)
    : sources_(std::move(sources)), motionQueue_(platform::Queue::serial("com.corvane.Diagnostics.motion")),
      hidQueue_(platform::Queue::serial("com.corvane.Diagnostics.hideventmonitor")) {
    if (sources_.hidEventSystem)
        hidClient_ = sources_.hidEventSystem->createClient();
    resetMotion();
}

// The tokens are swapped out under the lock but destroyed after it is released, so no source's
// teardown runs while mutex_ is held. Sources are stopped first and the queues drained last; in
// the other order a new event could be queued after the drain.
VKRInterferenceNotification::~VKRInterferenceNotification() {
    std::vector<VKRSubscriptionRef> ending;
    {
        std::lock_guard lock(mutex_);
        ending.swap(subscriptions_);
    }
    ending.clear();
    if (hidClient_)
        hidClient_->unschedule();
    if (sources_.accelerometer && motionRunning_)
        sources_.accelerometer->stopUpdates();
    // A reading already queued must not find the monitor gone.
    motionQueue_->sync([] {});
    // Waits for button events already queued. Since both queues are serial, the monitor must not
    // be destroyed from a block running on either of them, or the wait would be for itself.
    hidQueue_->sync([] {});
}

// Meant to be called once: each call registers the accessory and audio handlers again and adds
// their tokens to the list.
void VKRInterferenceNotification::startInterferenceNotifications() {
    startMotionDetection();
    startHardwareButtonDetection();
    startAccessoryConnectDetection();
    startAccessoryDisconnectDetection();
    startHeadsetDetection();
    startAudioInterruptDetection();
    startAudioMutedDetection();
    // Comes after the observers are in place, so a notification it brings about finds a listener.
    if (sources_.accessories)
        sources_.accessories->registerForLocalNotifications();
}

// ---- Motion ----

void VKRInterferenceNotification::resetMotion() {
    highest_.fill(DBL_MIN);
    lowest_.fill(DBL_MAX);
}

void VKRInterferenceNotification::startMotionDetection() {
    if (!sources_.accelerometer || !sources_.accelerometer->isAvailable())
        return;
    // Tells the destructor that there are updates to stop.
    motionRunning_ = true;
    sources_.accelerometer->startUpdates(
        kVKRMotionUpdateInterval, motionQueue_,
        [this](const std::optional<VKRAcceleration> &reading, const std::optional<platform::Error> &error) {
            handleAcceleration(reading, error);
        });
}

void VKRInterferenceNotification::handleAcceleration(const std::optional<VKRAcceleration> &reading,
                                                     const std::optional<platform::Error> &error) {
    // A reading that arrives together with an error is dropped too. The accelerometer is taken as
    // present here, since updates start only after startMotionDetection has found one.
    if (!reading || error) {
        sources_.accelerometer->stopUpdates();
        return;
    }
    const std::array<double, 3> axes = {reading->x, reading->y, reading->z};
    double spread = 0;
    for (size_t i = 0; i < axes.size(); ++i) {
        highest_[i] = std::max(highest_[i], axes[i]);
        lowest_[i] = std::min(lowest_[i], axes[i]);
        // The spread covers all readings since the last reset, not just two neighbours, so slow
        // movement adds up as well. The widest axis decides; the axes are not combined.
        spread = std::max(spread, std::fabs(highest_[i] - lowest_[i]));
    }
    // If x reads 0.2, 1.0 and 2.0 while the other axes rest, the spreads are 0, 0.8 and 1.8, and
    // the third reading posts. A spread of exactly 1.7 does not. The reading that posts is not
    // carried over: the next one starts the new extremes.
    if (spread > kVKRMotionSpreadLimit) {
        resetMotion();
        post(kVKRMotionDetectedNotification);
    }
}

// ---- Buttons ----

void VKRInterferenceNotification::startHardwareButtonDetection() {
    if (!hidClient_)
        return;
    // Set before scheduling, so the handler is not attached while the client is still unmatched.
    hidClient_->setMatching(kButtonsPrimaryUsagePage, kButtonsPrimaryUsage);
    hidClient_->schedule(hidQueue_, [this](const VKRHIDEvent &event) { handleHIDEvent(event); });
}

void VKRInterferenceNotification::handleHIDEvent(const VKRHIDEvent &event) {
    if (event.type != kVKRHIDEventTypeKeyboard || event.usagePage != kConsumerUsagePage)
        return;
    // Volume up and down share one notification, so an observer cannot tell them apart; other
    // usages on this page are ignored.
    if (event.usage == kPowerUsage)
        post(kVKRSleepWakeButtonPressedNotification);
    else if (event.usage == kVolumeUpUsage || event.usage == kVolumeDownUsage)
        post(kVKRVolumeButtonPressedNotification);
}

// ---- Accessories ----

std::vector<std::string> VKRInterferenceNotification::getAccessoryModelNumbers() const {
    return sources_.accessories ? sources_.accessories->connectedModelNumbers() : std::vector<std::string>{};
}

void VKRInterferenceNotification::startAccessoryConnectDetection() {
    if (!sources_.accessories)
        return;
    // The source is called before mutex_ is taken, so its own locking never nests inside ours. The
    // token must then be kept, as dropping it would end the subscription.
    auto token = sources_.accessories->observeConnect([this] { accessoryDidConnect(); });
    std::lock_guard lock(mutex_);
    subscriptions_.push_back(std::move(token));
}

void VKRInterferenceNotification::startAccessoryDisconnectDetection() {
    if (!sources_.accessories)
        return;
    auto token = sources_.accessories->observeDisconnect([this] { accessoryDidDisconnect(); });
    std::lock_guard lock(mutex_);
    subscriptions_.push_back(std::move(token));
}

void VKRInterferenceNotification::accessoryDidConnect() {
    post(kAccessoryConnected, modelNumbers(getAccessoryModelNumbers()));
}

// The list is what the manager reports at this moment; it does not single out the accessory that
// left.
void VKRInterferenceNotification::accessoryDidDisconnect() {
    post(kVKRAccessoryDisconnectedNotification, modelNumbers(getAccessoryModelNumbers()));
}

// ---- Audio ----

void VKRInterferenceNotification::startHeadsetDetection() {
    if (!sources_.audioSession)
        return;
    auto token = sources_.audioSession->observeRouteChange([this] { audioRouteChanged(); });
    std::lock_guard lock(mutex_);
    subscriptions_.push_back(std::move(token));
}

// Looks only at the route as it is now, not at what changed. A switch from speaker to receiver
// therefore posts the disconnected notification, even if no headphones were plugged in before.
void VKRInterferenceNotification::audioRouteChanged() {
    bool headphones = false;
    if (sources_.audioSession)
        for (const auto &port : sources_.audioSession->currentRouteOutputPortTypes())
            headphones = headphones || port == kVKRAudioPortHeadphones || port == kVKRAudioPortLineOut;
    post(headphones ? kVKRHeadphonesConnectedNotification : kHeadphonesDisconnected);
}

void VKRInterferenceNotification::startAudioInterruptDetection() {
    if (!sources_.audioSession)
        return;
    auto token = sources_.audioSession->observeInterruption([this](int type) { audioSystemInterrupt(type); });
    std::lock_guard lock(mutex_);
    subscriptions_.push_back(std::move(token));
}

void VKRInterferenceNotification::audioSystemInterrupt(int type) {
    if (type == kVKRAudioInterruptionBegan)
        post(kVKRAudioSessionInterruptNotification);
}

void VKRInterferenceNotification::startAudioMutedDetection() {
    if (!sources_.systemAudio)
        return;
    // Both directions arrive here and audioMuted drops the unmuting, so observers learn that audio
    // was muted but not that it came back.
    auto token = sources_.systemAudio->observeFullMute([this](bool muted) { audioMuted(muted); });
    std::lock_guard lock(mutex_);
    subscriptions_.push_back(std::move(token));
}

void VKRInterferenceNotification::audioMuted(bool muted) {
    if (muted)
        post(kVKRAudioMutedNotification);
}

} // namespace Diagnostics
