// Dispatch groups (see dispatch/group.h).
#include <dispatch/group.h>

#include "worker_pool.h"

#include <vector>

namespace platform {

// Counts outstanding work and, when the count drops to zero, wakes waiters and queues the stored
// notification blocks. enter() raises the count, leave() lowers it, and async() wraps a block in
// such a pair. Copies of a Group share one State, so the copy held by a queued block reports to
// the same waiters.
struct Group::State {
    std::mutex mutex;
    ClockCondition empty;
    long count = 0;
    std::vector<std::pair<QueueRef, Block>> notifications;
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void Group::leave() {
    std::vector<std::pair<QueueRef, Block>> ready;
    {
        std::lock_guard lock(state_->mutex);
        // An unbalanced leave is a caller's fault; it must not make the group "more than empty".
        if (state_->count == 0)
            return;
        if (--state_->count != 0)
            return;
        // Swapped out under the lock, so each block is queued once and later rounds start with
        // none.
        ready.swap(state_->notifications);
        state_->empty.notifyAll();
    }
    for (auto &[queue, block] : ready)
        queue->async(std::move(block));
}

void Group::async(const QueueRef &queue, Block block) {
    // Entered before queueing, so a wait() straight after async() cannot find the count still at
    // zero.
    enter();
    Group self = *this;
    queue->async([self, block = std::move(block)]() mutable {
        block();
        self.leave();
    });
}

void Group::notify(const QueueRef &queue, Block block) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count != 0) {
            state_->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

bool Group::wait(Duration timeout) { return waitUntil(Clock::deadlineAfter(timeout)); }

bool Group::waitUntil(MonotonicTime deadline) {
    std::unique_lock lock(state_->mutex);
    if (state_->count == 0)
        return true;
    detail::BlockingScope blocking;
    return state_->empty.waitUntil(lock, deadline, [&] { return state_->count == 0; });
}

} // namespace platform
