// ClockCondition: condition-variable waits that end on the process clock, real or virtual.
//
// Invariants: a timed wait is registered as a clock entry before its thread blocks, so a virtual
// advance can never miss it (a fire that lands before the waiter links in is seen as `woken`);
// while blocked, the thread's owned activity is not counted busy, and whoever wakes it (notify or
// clock) counts it busy again before the wake is visible.
#include "clock_core.h"

#include <foundation/before_waiting.h>

namespace platform {

ClockCondition::ClockCondition() : state_(std::make_shared<State>()) {}
ClockCondition::~ClockCondition() = default;

void ClockCondition::notifyOne() {
    std::lock_guard lock(state_->mutex);
    for (ClockWaitNode *node : state_->waiters)
        if (ClockCore::wakeNodeLocked(*node, false))
            return;
}

void ClockCondition::notifyAll() {
    std::lock_guard lock(state_->mutex);
    for (ClockWaitNode *node : state_->waiters)
        ClockCore::wakeNodeLocked(*node, false);
}

bool ClockCondition::waitUntil(std::unique_lock<std::mutex> &lock, MonotonicTime deadline) {
    BeforeWaiting::notice();
    auto &core = ClockCore::instance();
    auto node = std::make_shared<ClockWaitNode>();
    const bool timed = deadline != kForever;
    uint64_t entryId = 0;
    if (timed) {
        std::lock_guard clockLock(core.mutex);
        if (core.monoNowLocked() >= deadline.count())
            return false;
        ClockCore::Entry entry;
        entry.waiter = state_;
        entry.node = node;
        entryId = core.addEntryLocked(deadline.count(), std::move(entry));
    }
    {
        std::unique_lock stateLock(state_->mutex);
        lock.unlock();
        if (!node->woken) {
            state_->waiters.push_back(node.get());
            node->released = tlOwnedActivity;
            node->blocked = true;
            core.blockedWaiters.fetch_add(1, std::memory_order_acq_rel);
            core.activitySub(node->released);
            core.kickAuto();
            while (!node->woken) {
                if (!timed || core.virtualMode.load(std::memory_order_acquire)) {
                    node->cv.wait(stateLock);
                    continue;
                }
                auto steadyDeadline = std::chrono::steady_clock::time_point(
                    std::chrono::nanoseconds(deadline.count() - core.realOffset.load()));
                if (node->cv.wait_until(stateLock, steadyDeadline) == std::cv_status::timeout &&
                    !node->woken && !core.virtualMode.load(std::memory_order_acquire)) {
                    ClockCore::wakeNodeLocked(*node, true);
                }
            }
            state_->waiters.remove(node.get());
        }
    }
    if (timed) {
        std::lock_guard clockLock(core.mutex);
        core.removeEntryLocked(entryId);
    }
    lock.lock();
    return !node->timedOut;
}

} // namespace platform
