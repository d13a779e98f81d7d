// A thread that serves more than the block it is running (a connection's reader that runs a message
// handler in place of a queue's worker) must hand that other work over before the block waits on
// anything, or the work the block waits for could never come. While a BeforeWaiting lives on a
// thread, the first wait the thread makes (a ClockCondition, a sleep, a semaphore, a group, a sync
// call into another queue) runs its hand-over first, once.
#pragma once

#include <functional>

namespace platform {

class BeforeWaiting {
public:
    explicit BeforeWaiting(std::function<void()> handOver);
    ~BeforeWaiting();
    BeforeWaiting(const BeforeWaiting &) = delete;
    BeforeWaiting &operator=(const BeforeWaiting &) = delete;

    // Whether the hand-over ran.
    bool handedOver() const { return handedOver_; }

    // Called by every wait of the platform before it blocks: runs the calling thread's hand-over,
    // if one is due. Costs one thread-local read otherwise.
    static void notice();

private:
    std::function<void()> handOver_;
    BeforeWaiting *outer_;
    bool handedOver_ = false;
};

} // namespace platform
