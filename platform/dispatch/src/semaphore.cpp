// Counting semaphores on the clock (see dispatch/semaphore.h).
#include <dispatch/semaphore.h>

#include "worker_pool.h"

namespace platform {

// Makes callers wait until a count is positive. signal() raises the value and wakes one waiter if
// there is one; the waiter takes its unit itself once it holds the mutex again, and a wait that
// times out leaves the value unchanged.
struct Semaphore::State {
    std::mutex mutex;
    ClockCondition available;
    long value = 0;
    int waiters = 0;
};

Semaphore::Semaphore(long value) : state_(std::make_shared<State>()) { state_->value = value; }

bool Semaphore::signal() {
    std::lock_guard lock(state_->mutex);
    ++state_->value;
    if (state_->waiters == 0)
        return false;
    state_->available.notifyOne();
    return true;
}

bool Semaphore::wait(Duration timeout) { return waitUntil(Clock::deadlineAfter(timeout)); }

bool Semaphore::waitUntil(MonotonicTime deadline) {
    auto &s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.value > 0) {
        --s.value;
        return true;
    }
    detail::BlockingScope blocking;
    ++s.waiters;
    // Tests the value again on waking, because another caller may have taken the unit first.
    bool got = s.available.waitUntil(lock, deadline, [&] { return s.value > 0; });
    --s.waiters;
    if (got)
        --s.value;
    return got;
}

} // namespace platform
