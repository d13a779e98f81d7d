/*
 * Adapts the platform's hardware calls to the interfaces the interference monitor listens through.
 * Each adapter forwards readings or events to the monitor's handler, converting them where the two
 * sides use different types. The accelerometer and the button client keep their running state
 * behind a mutex and are stopped by a call, while the other observers hand back a subscription
 * that owns the observation. VKRInstallHardwareInterferenceSources() builds one set of adapters
 * and registers it.
 */
#include "VKRHardwareInterferenceSources.h"

#include <hardware/hid.h>
#include <hardware/peripherals.h>

#include <mutex>

namespace Diagnostics {

namespace {

// Ties the observation's lifetime to the subscription: the caller must keep the returned object
// for as long as it wants events, since destroying it releases the observation.
class Subscription : public VKRSubscription {
public:
    explicit Subscription(hardware::ObservationRef observation) : observation_(std::move(observation)) {}

private:
    hardware::ObservationRef observation_;
};

VKRSubscriptionRef wrap(hardware::ObservationRef observation) {
    return std::make_unique<Subscription>(std::move(observation));
}

class Accelerometer : public VKRAccelerometer {
public:
    bool isAvailable() const override { return hardware::Accelerometer::isAvailable(); }
    void startUpdates(platform::Duration interval, platform::QueueRef queue, Handler handler) override {
        // Starting and stopping take the same lock, so calls from different threads reach the
        // device one at a time.
        std::lock_guard lock(mutex_);
        device_.startUpdates(
            interval, std::move(queue),
            [handler = std::move(handler)](const std::optional<std::array<double, 3>> &reading,
                                           const std::optional<platform::Error> &error) {
                // Stays empty when the device gives no reading, so the handler is still called and
                // can look at the error instead. The array's elements 0, 1 and 2 become the three
                // components in that order.
                std::optional<VKRAcceleration> acceleration;
                if (reading)
                    acceleration = VKRAcceleration{(*reading)[0], (*reading)[1], (*reading)[2]};
                handler(acceleration, error);
            });
    }
    void stopUpdates() override {
        std::lock_guard lock(mutex_);
        device_.stopUpdates();
    }

private:
    std::mutex mutex_;
    hardware::Accelerometer device_;
};

class HIDClient : public VKRHIDEventClient {
public:
    void setMatching(int primaryUsagePage, int primaryUsage) override {
        std::lock_guard lock(mutex_);
        page_ = primaryUsagePage;
        usage_ = primaryUsage;
    }
    void schedule(platform::QueueRef queue, Handler handler) override {
        // The matching picks the buttons' services; their events carry their own usages, which the
        // monitor tells apart.
        std::lock_guard lock(mutex_);
        // Scheduling again replaces the earlier observation. The lambda copies the queue and the
        // handler and does not use this client, so it does not depend on the client's lifetime.
        observation_ = hardware::observeButtons([=](const hardware::ButtonEvent &event) {
            // The event is copied into a value because the reference is only sure to be good
            // during this call, while the handler runs later on the caller's queue.
            VKRHIDEvent hid{kVKRHIDEventTypeKeyboard, event.usagePage, event.usage, event.down};
            queue->async([handler, hid] { handler(hid); });
        });
    }
    void unschedule() override {
        std::lock_guard lock(mutex_);
        observation_.reset();
    }

private:
    std::mutex mutex_;
    int page_ = 0, usage_ = 0;
    hardware::ObservationRef observation_;
};

class HIDEventSystem : public VKRHIDEventSystem {
public:
    std::shared_ptr<VKRHIDEventClient> createClient() override {
        // The platform's client stands for whether one can be made at all.
        if (!hardware::hid::EventSystemClient::create())
            return nullptr;
        return std::make_shared<HIDClient>();
    }
};

class Accessories : public VKRAccessoryManager {
public:
    std::vector<std::string> connectedModelNumbers() const override {
        return hardware::connectedAccessoryModelNumbers();
    }
    VKRSubscriptionRef observeConnect(std::function<void()> handler) override {
        // The platform reports arrivals and departures through one observer with a flag. This one
        // passes on only true and observeDisconnect() only false, so a caller that wants both
        // needs both subscriptions.
        return wrap(hardware::observeAccessories([handler = std::move(handler)](bool came) {
            if (came)
                handler();
        }));
    }
    VKRSubscriptionRef observeDisconnect(std::function<void()> handler) override {
        return wrap(hardware::observeAccessories([handler = std::move(handler)](bool came) {
            if (!came)
                handler();
        }));
    }
    void registerForLocalNotifications() override {}
};

class AudioSession : public VKRAudioSession {
public:
    std::vector<std::string> currentRouteOutputPortTypes() const override {
        return hardware::audioRouteOutputs();
    }
    VKRSubscriptionRef observeRouteChange(std::function<void()> handler) override {
        return wrap(hardware::observeAudioRoute(std::move(handler)));
    }
    VKRSubscriptionRef observeInterruption(std::function<void(int type)> handler) override {
        return wrap(hardware::observeAudioInterruption(std::move(handler)));
    }
};

class SystemAudio : public VKRSystemAudio {
public:
    VKRSubscriptionRef observeFullMute(std::function<void(bool muted)> handler) override {
        return wrap(hardware::observeFullMute(std::move(handler)));
    }
};

} // namespace

VKRInterferenceSources VKRHardwareInterferenceSources() {
    // The order must follow the fields of VKRInterferenceSources, since they are filled by
    // position. Each call makes new adapters, so two sets share no accelerometer or button client.
    return VKRInterferenceSources{std::make_shared<Accelerometer>(), std::make_shared<HIDEventSystem>(),
                                  std::make_shared<Accessories>(), std::make_shared<AudioSession>(),
                                  std::make_shared<SystemAudio>()};
}

void VKRInstallHardwareInterferenceSources() {
    VKRInstallInterferenceSources(VKRHardwareInterferenceSources());
}

} // namespace Diagnostics
