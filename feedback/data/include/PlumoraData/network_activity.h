// The process-wide count of running portal requests, and the delegate told when the activity
// indicator should show or hide.
//
// Invariants: the counter is read and changed only under the shared instance's lock and is not
// clamped (an end without a start takes it below 0). Every change queues exactly one main-queue
// block, in the order of the changes: a show while the counter is 1 or more, otherwise a hide
// followed by PLRNetworkActivityBurstDidEnd (posted even without a delegate).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

inline constexpr const char *PLRNetworkActivityBurstDidEnd = "PLRNetworkActivityBurstDidEnd";

class PLRNetworkActivityDelegate {
public:
    virtual ~PLRNetworkActivityDelegate() = default;
    virtual void showNetworkActivityIndicator() = 0;
    virtual void hideNetworkActivityIndicator() = 0;
};

class PLRNetworkActivityIndicator {
public:
    static PLRNetworkActivityIndicator &sharedManager();

    static void setDelegate(std::shared_ptr<PLRNetworkActivityDelegate> delegate);
    static void startActivity();
    static void endActivity();
    static bool isActive();

    std::shared_ptr<PLRNetworkActivityDelegate> delegate() const;
    void setDelegateInstance(std::shared_ptr<PLRNetworkActivityDelegate> delegate);
    int64_t activityCounter() const;
    void setActivityCounter(int64_t value);

private:
    PLRNetworkActivityIndicator() = default;
    void setCounterLocked(int64_t value);

    mutable std::mutex mutex_;
    int64_t counter_ = 0;
    std::shared_ptr<PLRNetworkActivityDelegate> delegate_;
};
