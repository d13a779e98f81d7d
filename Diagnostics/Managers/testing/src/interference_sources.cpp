// The test sources of the interference monitor: each event reaches the monitor as the platform
// would deliver it (readings and HID events on the queue the monitor gave, the rest on the test's
// thread), and the calls that feed a queue wait until the event was handled.
#include <DiagnosticsManagers/testing.h>

#include <algorithm>
#include <map>

namespace Diagnostics::testing {

// Handlers by token; a handler runs outside the lock, so it may subscribe or unsubscribe.
class Subscriptions {
public:
    // The list owns this state and each token points to it weakly, so a token that outlives the
    // list finds nothing to lock and its destructor does nothing.
    struct State {
        std::mutex mutex;
        uint64_t next = 1;
        std::map<uint64_t, std::function<void(int)>> handlers;
    };

    class Token : public VKRSubscription {
    public:
        Token(std::weak_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
        // Dropping the token is how a subscriber unsubscribes. fire works on a copy, so a token
        // dropped from inside a handler takes effect from the next fire, not the one in progress.
        ~Token() override {
            if (auto state = state_.lock()) {
                std::lock_guard lock(state->mutex);
                state->handlers.erase(id_);
            }
        }

    private:
        std::weak_ptr<State> state_;
        uint64_t id_;
    };

    // Ids start at 1 and only rise, and the map is ordered by id, so handlers fire in the order
    // they subscribed. The caller must keep the returned token, because letting it go removes the
    // handler at once.
    VKRSubscriptionRef add(std::function<void(int)> handler) {
        std::lock_guard lock(state_->mutex);
        const uint64_t id = state_->next++;
        state_->handlers[id] = std::move(handler);
        return std::make_unique<Token>(state_, id);
    }

    // Runs the handlers one after another on the caller's thread and returns when the last is
    // done. A handler added during the run is first called at the next fire.
    void fire(int argument) {
        std::vector<std::function<void(int)>> handlers;
        {
            std::lock_guard lock(state_->mutex);
            for (const auto &[id, handler] : state_->handlers)
                handlers.push_back(handler);
        }
        for (const auto &handler : handlers)
            handler(argument);
    }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// ---- Accelerometer ----

void TestAccelerometer::startUpdates(platform::Duration interval, platform::QueueRef queue, Handler handler) {
    std::lock_guard lock(mutex_);
    interval_ = interval;
    queue_ = std::move(queue);
    handler_ = std::move(handler);
}

// Only the handler is cleared, and its presence is what running() reports. The interval stays, so
// a test can still read the last one asked for after a stop.
void TestAccelerometer::stopUpdates() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
}

bool TestAccelerometer::running() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
}

platform::Duration TestAccelerometer::interval() const {
    std::lock_guard lock(mutex_);
    return interval_;
}

// Returns false without queueing anything when no updates are running. Otherwise it blocks until
// the block on the monitor's queue has finished, so a test can check the effect on the next line.
bool TestAccelerometer::deliver(std::optional<VKRAcceleration> reading,
                                std::optional<platform::Error> error) {
    platform::QueueRef queue;
    {
        std::lock_guard lock(mutex_);
        if (!handler_)
            return false;
        queue = queue_;
    }
    // The mutex is released before the wait, since the block takes it again and the handler itself
    // may call stopUpdates, which needs it too.
    queue->sync([&] {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            // The handler is looked up again on the queue, so a stop that ran ahead of this block
            // keeps the reading from being delivered.
            handler = handler_;
        }
        if (handler)
            handler(reading, error);
    });
    // True means that updates were running when the call began, even if a stop then kept the
    // handler from being called.
    return true;
}

bool TestAccelerometer::read(double x, double y, double z) {
    return deliver(VKRAcceleration{x, y, z}, std::nullopt);
}

bool TestAccelerometer::fail(platform::Error error) { return deliver(std::nullopt, std::move(error)); }

// ---- HID ----

void TestHIDEventClient::setMatching(int primaryUsagePage, int primaryUsage) {
    std::lock_guard lock(mutex_);
    matching_ = std::pair(primaryUsagePage, primaryUsage);
}

void TestHIDEventClient::schedule(platform::QueueRef queue, Handler handler) {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
    handler_ = std::move(handler);
}

void TestHIDEventClient::unschedule() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
}

std::optional<std::pair<int, int>> TestHIDEventClient::matching() const {
    std::lock_guard lock(mutex_);
    return matching_;
}

// Waits like the accelerometer's deliver, but takes the handler before queueing, so an unschedule
// after that point does not hold back this event. Capturing by reference works because sync
// returns only after the block has run.
bool TestHIDEventClient::send(VKRHIDEvent event) {
    platform::QueueRef queue;
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (!handler_)
            return false;
        queue = queue_;
        handler = handler_;
    }
    queue->sync([&] { handler(event); });
    return true;
}

// The newest client is kept in a member so that the test can send events through the same object
// the monitor holds. With failCreation set the caller gets null and the member keeps its earlier
// value.
std::shared_ptr<VKRHIDEventClient> TestHIDEventSystem::createClient() {
    if (failCreation)
        return nullptr;
    client = std::make_shared<TestHIDEventClient>();
    return client;
}

// ---- Accessories ----

TestAccessoryManager::TestAccessoryManager()
    : connect_(std::make_unique<Subscriptions>()), disconnect_(std::make_unique<Subscriptions>()) {}
TestAccessoryManager::~TestAccessoryManager() = default;

std::vector<std::string> TestAccessoryManager::connectedModelNumbers() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

VKRSubscriptionRef TestAccessoryManager::observeConnect(std::function<void()> handler) {
    // The shared list passes an int to each handler; events without a value fire 0 and this
    // wrapper drops it.
    return connect_->add([handler = std::move(handler)](int) { handler(); });
}

VKRSubscriptionRef TestAccessoryManager::observeDisconnect(std::function<void()> handler) {
    return disconnect_->add([handler = std::move(handler)](int) { handler(); });
}

void TestAccessoryManager::registerForLocalNotifications() {
    std::lock_guard lock(mutex_);
    registered_ = true;
}

bool TestAccessoryManager::registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

// The model is listed before the handlers run, so one that asks for connectedModelNumbers already
// sees it. The lock ends first because that call takes the same mutex.
void TestAccessoryManager::attach(std::string model) {
    {
        std::lock_guard lock(mutex_);
        connected_.push_back(std::move(model));
    }
    connect_->fire(0);
}

void TestAccessoryManager::detach(const std::string &model) {
    {
        std::lock_guard lock(mutex_);
        // Removes one entry at most: with the same model attached twice, one detach leaves one. An
        // unknown model changes nothing, yet the disconnect handlers still fire.
        if (auto it = std::find(connected_.begin(), connected_.end(), model); it != connected_.end())
            connected_.erase(it);
    }
    disconnect_->fire(0);
}

// ---- Audio ----

TestAudioSession::TestAudioSession()
    : outputs_{kVKRAudioPortBuiltInReceiver}, route_(std::make_unique<Subscriptions>()),
      interruption_(std::make_unique<Subscriptions>()) {}
TestAudioSession::~TestAudioSession() = default;

std::vector<std::string> TestAudioSession::currentRouteOutputPortTypes() const {
    std::lock_guard lock(mutex_);
    return outputs_;
}

VKRSubscriptionRef TestAudioSession::observeRouteChange(std::function<void()> handler) {
    return route_->add([handler = std::move(handler)](int) { handler(); });
}

VKRSubscriptionRef TestAudioSession::observeInterruption(std::function<void(int type)> handler) {
    return interruption_->add(std::move(handler));
}

// Replaces the whole list of outputs rather than adding to it, and does so before firing, so
// handlers read the new route.
void TestAudioSession::changeRoute(std::vector<std::string> outputs) {
    {
        std::lock_guard lock(mutex_);
        outputs_ = std::move(outputs);
    }
    route_->fire(0);
}

void TestAudioSession::interrupt(int type) { interruption_->fire(type); }

TestSystemAudio::TestSystemAudio() : mute_(std::make_unique<Subscriptions>()) {}
TestSystemAudio::~TestSystemAudio() = default;

VKRSubscriptionRef TestSystemAudio::observeFullMute(std::function<void(bool muted)> handler) {
    // The mute state travels through the list as 1 or 0 and becomes a bool again here.
    return mute_->add([handler = std::move(handler)](int muted) { handler(muted != 0); });
}

void TestSystemAudio::fullMuteChanged(bool muted) { mute_->fire(muted ? 1 : 0); }

} // namespace Diagnostics::testing
