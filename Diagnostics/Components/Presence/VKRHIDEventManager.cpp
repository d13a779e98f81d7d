/*
 * Samples a HID sensor for a fixed time and turns what arrived into a presence status.
 * samplePresence() calls sampleForDuration(), which registers the manager as its own delegate and
 * runs the calling thread's run loop; events then pass through eventTrampoline(), the subclass's
 * callback, enqueueCallback() and an operation before sampleReadyCallback() stores them.
 * Registration must happen on the thread whose run loop will run, because the client is scheduled
 * on the current one. The mutex is not recursive, so methods let it go before calling others that
 * lock it.
 */
#include "VKRHIDEventManager.h"

#include <VKRLogging.h>

#include <dispatch/run_loop.h>
#include <foundation/clock.h>

#include <cmath>

namespace Diagnostics {

using platform::Value;

VKRSensorOperation::VKRSensorOperation(std::shared_ptr<VKRSensorData> data,
                                       std::weak_ptr<VKRHIDEventManager> target, VKRSampleCallback callback)
    : data_(std::move(data)), target_(std::move(target)), callback_(std::move(callback)) {}

void VKRSensorOperation::main() {
    // Cancelling works only up to this test; a delivery that is past it runs to its end.
    if (isCancelled())
        return;
    // The weak reference lets a queued delivery outlive the manager harmlessly; lock() then keeps
    // the manager alive while the callback runs.
    auto target = target_.lock();
    if (target && callback_)
        callback_(*target, data_);
}

VKRHIDEventManager::VKRHIDEventManager(uint32_t usagePage, uint32_t usage, EventCallBack callback)
    : eventCallBack_(callback), primaryUsagePage_(usagePage), primaryUsage_(usage) {}

// The client holds a raw pointer to this object as its callback target, so the callback must be
// gone before the members are. After an earlier unregistering client_ is null and this does
// nothing.
VKRHIDEventManager::~VKRHIDEventManager() { unregisterCallbackKestrix(); }

uint32_t VKRHIDEventManager::reportInterval(float sampleInterval) {
    // Rounded: a 32-bit 0.005 is a hair below it, and truncating would ask for 4,999 us.
    double micros = static_cast<double>(sampleInterval) * 1000000.0;
    // Zero, negative and NaN intervals all fail the test and get a quarter of a second; 0.1 gives
    // 100,000.
    return micros > 0 ? static_cast<uint32_t>(std::llround(micros)) : 250000u;
}

double VKRHIDEventManager::timestampSeconds(uint64_t hostTime) {
    auto timebase = platform::Clock::timebase();
    // The cast comes before the division so that the ratio keeps its fraction: with a timebase of
    // 125/3, 24,000,000 ticks are 1e9 ns, or 1.0 second, where an integer ratio of 41 would give
    // 0.984.
    return static_cast<double>(hostTime) * (static_cast<double>(timebase.numer) / timebase.denom) * 1e-9;
}

std::shared_ptr<hardware::hid::EventSystemClient> VKRHIDEventManager::getHIDSystem() {
    if (!client_) {
        client_ = hardware::hid::EventSystemClient::create();
        if (!client_) {
            VKRLogf(kVKRLogError, "Could not create HID event system.");
            std::lock_guard lock(mutex_);
            statusCode_ = kVKRPresenceNoHIDClient;
        }
    }
    return client_;
}

hardware::hid::ServiceRef VKRHIDEventManager::getPlugin() {
    // Needs the client from getHIDSystem() first; without one it returns null and leaves the
    // status alone. A service already found is reused until unregistering.
    if (!plugin_ && client_) {
        client_->setMatching({{"PrimaryUsagePage", Value(static_cast<int32_t>(primaryUsagePage_))},
                              {"PrimaryUsage", Value(static_cast<int32_t>(primaryUsage_))}});
        for (const auto &service : client_->copyServices()) {
            auto usage = service->property("PrimaryUsage");
            if (usage && usage->isInteger() && usage->asInt64() == static_cast<int64_t>(primaryUsage_))
                plugin_ = service; // the last one that qualifies stays
        }
        if (!plugin_) {
            VKRLogf(kVKRLogError, "Could not create HID client.");
            std::lock_guard lock(mutex_);
            statusCode_ = kVKRPresenceNoHIDService;
        }
    }
    return plugin_;
}

// The target is the `this` given to registerEventCallback(). An empty sample from the subclass's
// callback drops the event here.
void VKRHIDEventManager::eventTrampoline(void *target, void *, const hardware::hid::Event &event) {
    auto *self = static_cast<VKRHIDEventManager *>(target);
    if (auto sample = self->eventCallBack_(*self, event))
        self->enqueueCallback(sample);
}

int VKRHIDEventManager::registerCallbackKestrix(float sampleInterval) {
    uint32_t interval = reportInterval(sampleInterval);
    if (getHIDSystem() && getPlugin()) {
        client_->scheduleWithRunLoop(platform::RunLoop::current(), platform::RunLoop::kDefaultMode);
        plugin_->setProperty("ReportInterval", Value(interval));
        client_->registerEventCallback(&eventTrampoline, this, nullptr);
        return 0;
    }
    // Both are dropped after a half-finished set-up so that the next attempt starts from nothing;
    // the status code stays to tell which step failed.
    client_.reset();
    plugin_.reset();
    return -1;
}

void VKRHIDEventManager::unregisterCallbackKestrix() {
    if (client_) {
        client_->unregisterEventCallback();
        client_->unscheduleFromRunLoop();
    }
    client_.reset();
    plugin_.reset();
}

// Replaces any earlier registration. The old one is removed before the arguments are tested, so a
// call with a null callback still ends it and then answers -1.
int VKRHIDEventManager::registerCallback(VKRSampleCallback callback,
                                         std::shared_ptr<VKRHIDEventManager> delegate,
                                         platform::OperationQueue *operationQueue, float sampleInterval) {
    bool registered;
    {
        std::lock_guard lock(mutex_);
        registered = static_cast<bool>(registeredCallback_);
    }
    if (registered)
        unregisterCallback();
    if (!callback || !delegate || !operationQueue)
        return -1;
    if (int answer = registerCallbackKestrix(sampleInterval); answer != 0)
        return answer;
    // Locked only now, since getHIDSystem() and getPlugin() take the same lock when they fail.
    // Until the callback is stored, enqueueCallback() drops events.
    std::lock_guard lock(mutex_);
    operationQueue_ = operationQueue;
    registeredCallback_ = std::move(callback);
    registeredDelegate_ = std::move(delegate);
    return 0;
}

void VKRHIDEventManager::unregisterCallback() {
    {
        std::lock_guard lock(mutex_);
        if (!registeredCallback_)
            return;
    }
    // The event source stops first, so that it queues nothing new while the pending operations are
    // cancelled below.
    unregisterCallbackKestrix();
    // Declared before the lock so that it is destroyed after it: this may be the last reference to
    // the manager itself, and its release must not destroy a mutex that is still held.
    std::shared_ptr<VKRHIDEventManager> delegate;
    std::lock_guard lock(mutex_);
    for (const auto &weak : queued_) {
        if (auto op = weak.lock())
            op->cancel();
    }
    queued_.clear();
    operationQueue_ = nullptr;
    delegate = std::move(registeredDelegate_);
    registeredCallback_ = nullptr;
}

void VKRHIDEventManager::enqueueCallback(const std::shared_ptr<VKRSensorData> &sample) {
    std::shared_ptr<VKRSensorOperation> op;
    platform::OperationQueue *queue;
    {
        std::lock_guard lock(mutex_);
        if (!registeredCallback_ || !operationQueue_)
            return;
        op = std::make_shared<VKRSensorOperation>(sample, registeredDelegate_, registeredCallback_);
        // Recorded before it is added to the queue, so an unregisterCallback() that comes between
        // the two still finds and cancels it.
        queued_.push_back(op);
        queue = operationQueue_;
    }
    queue->addOperation(op);
}

void VKRHIDEventManager::sampleReadyCallback(const std::shared_ptr<VKRSensorData> &sample) {
    std::lock_guard lock(mutex_);
    samples_.push_back(sample);
}

std::vector<std::shared_ptr<VKRSensorData>> VKRHIDEventManager::sampleForDuration(float duration,
                                                                                  float sampleInterval) {
    {
        std::lock_guard lock(mutex_);
        samples_.clear();
    }
    // A check is held by its test; a weak self would do as well, but the delivery needs a target.
    std::shared_ptr<VKRHIDEventManager> self(shared_from_this());
    // The manager holds itself through the registered delegate until unregisterCallback() breaks
    // the cycle. A failed registration shows up as an empty result and a status code.
    registerCallback([](VKRHIDEventManager &target,
                        const std::shared_ptr<VKRSensorData> &sample) { target.sampleReadyCallback(sample); },
                     self, &platform::OperationQueue::main(), sampleInterval);
    platform::RunLoop::current().runInMode(platform::RunLoop::kDefaultMode, platform::seconds(duration),
                                           false);
    std::vector<std::shared_ptr<VKRSensorData>> copy;
    {
        std::lock_guard lock(mutex_);
        copy = samples_;
    }
    unregisterCallback();
    return copy;
}

int VKRHIDEventManager::getAndResetStatusCode() {
    std::lock_guard lock(mutex_);
    return std::exchange(statusCode_, 0);
}

int VKRHIDEventManager::statusCode() const {
    std::lock_guard lock(mutex_);
    return statusCode_;
}

Value VKRHIDEventManager::samplePresence(float interval, const char *foundLine, const char *notFoundLine,
                                         int notFound) {
    auto samples = sampleForDuration(2.0f, interval);
    // A failure of the set-up goes before the sample count: without a client the answer is 2141,
    // not `notFound`, though no samples came either way.
    if (statusCode() != 0)
        return Value(getAndResetStatusCode());
    if (!samples.empty()) {
        VKRLogf(kVKRLogInfo, foundLine, static_cast<unsigned>(samples.size()));
        return Value(0);
    }
    VKRLogf(kVKRLogError, notFoundLine);
    return Value(notFound);
}

} // namespace Diagnostics
