// PLRNetworkActivityIndicator: the counter under a lock, delegate calls and the burst-end notice on
// the main queue.
#include <PlumoraData/log.h>
#include <PlumoraData/network_activity.h>

#include <dispatch/queue.h>
#include <foundation/notification_center.h>

// Counts running activities on one shared instance and turns each counter change into a block for
// the main queue. Starting and ending take mutex_ and pass the new count to setCounterLocked,
// which relies on its caller holding that lock. The block then shows or hides the indicator
// through the delegate. Each start needs a matching end, or the count never comes back to zero.
PLRNetworkActivityIndicator &PLRNetworkActivityIndicator::sharedManager() {
    static PLRNetworkActivityIndicator *shared = new PLRNetworkActivityIndicator();
    return *shared;
}

std::shared_ptr<PLRNetworkActivityDelegate> PLRNetworkActivityIndicator::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void PLRNetworkActivityIndicator::setDelegateInstance(std::shared_ptr<PLRNetworkActivityDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void PLRNetworkActivityIndicator::setDelegate(std::shared_ptr<PLRNetworkActivityDelegate> delegate) {
    sharedManager().setDelegateInstance(std::move(delegate));
}

int64_t PLRNetworkActivityIndicator::activityCounter() const {
    std::lock_guard lock(mutex_);
    return counter_;
}

void PLRNetworkActivityIndicator::setActivityCounter(int64_t value) {
    std::lock_guard lock(mutex_);
    setCounterLocked(value);
}

// Queued under the lock so the main queue sees the changes in the order they were made.
void PLRNetworkActivityIndicator::setCounterLocked(int64_t value) {
    counter_ = value;
    // The blocks own this copy, so they need no lock, and a delegate replaced meanwhile still gets
    // the calls queued for it.
    auto delegate = delegate_;
    // Every change queues a block, not just a crossing of zero: counts 1, 2, 1, 0 queue show,
    // show, show, hide.
    if (value < 1) {
        platform::Queue::main()->async([delegate] {
            if (delegate)
                delegate->hideNetworkActivityIndicator();
            platform::NotificationCenter::defaultCenter().post(PLRNetworkActivityBurstDidEnd);
        });
    } else {
        platform::Queue::main()->async([delegate] {
            if (delegate)
                delegate->showNetworkActivityIndicator();
        });
    }
}

void PLRNetworkActivityIndicator::startActivity() {
    auto &shared = sharedManager();
    static std::once_flag checked;
    // Runs before the lock below is taken, because delegate() locks mutex_ itself.
    std::call_once(checked, [&shared] {
        if (!shared.delegate())
            PLRLog::logWarn(PLR_CALLER("+[PLRNetworkActivityIndicator startActivity]"),
                            "No PLRNetworkActivityDelegate set");
    });
    std::lock_guard lock(shared.mutex_);
    shared.setCounterLocked(shared.counter_ + 1);
}

void PLRNetworkActivityIndicator::endActivity() {
    auto &shared = sharedManager();
    std::lock_guard lock(shared.mutex_);
    shared.setCounterLocked(shared.counter_ - 1);
}

bool PLRNetworkActivityIndicator::isActive() {
    auto &shared = sharedManager();
    std::lock_guard lock(shared.mutex_);
    return shared.counter_ > 0;
}
