/*
 * Hands one answer from a delivering thread to one waiting thread. A request calls open(), sends
 * its message and then calls wait(); meanwhile the answer comes through offer(), or through
 * claim() and later fill(). One mutex guards the whole slot, and an answer that comes before
 * wait() is kept and returned at once.
 */
#include "VKRRelayLane.h"

namespace Diagnostics {

void VKRRelayLane::open(Accepts accepts) {
    std::lock_guard lock(mutex_);
    open_ = true;
    woken_ = false;
    claimed_ = false;
    accepts_ = std::move(accepts);
    answer_.reset();
}

bool VKRRelayLane::offer(const platform::Value &answer) {
    std::lock_guard lock(mutex_);
    // The accept function runs under the lock, so it must not call back into the lane.
    if (!open_ || answer_ || claimed_ || (accepts_ && !accepts_(answer)))
        return false;
    answer_ = answer;
    changed_.notifyAll();
    return true;
}

bool VKRRelayLane::claim() {
    std::lock_guard lock(mutex_);
    if (!open_ || answer_ || claimed_)
        return false;
    claimed_ = true;
    return true;
}

void VKRRelayLane::fill(const platform::Value &answer) {
    std::lock_guard lock(mutex_);
    // Drops an answer whose request has ended meanwhile, since closing or reopening the slot
    // clears the claim.
    if (!open_ || !claimed_ || answer_)
        return;
    answer_ = answer;
    changed_.notifyAll();
}

std::optional<platform::Value> VKRRelayLane::wait(platform::Duration timeout) {
    std::unique_lock lock(mutex_);
    changed_.waitUntil(lock, platform::Clock::deadlineAfter(timeout), [this] { return answer_ || woken_; });
    auto answer = std::move(answer_);
    open_ = false;
    claimed_ = false;
    // A moved-from optional still counts as filled, so it has to be emptied explicitly.
    answer_.reset();
    accepts_ = nullptr;
    return answer;
}

void VKRRelayLane::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    claimed_ = false;
    answer_.reset();
    accepts_ = nullptr;
}

void VKRRelayLane::wake() {
    std::lock_guard lock(mutex_);
    if (!open_)
        return;
    woken_ = true;
    changed_.notifyAll();
}

} // namespace Diagnostics
