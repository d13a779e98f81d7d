/*
 * Keeps one process-wide count of held requests under a mutex and wakes waiters on each change, so
 * `waitForHeldRequests` tests its condition again whenever a request begins or ends.
 */
#include "held_requests.h"

#include <mutex>

namespace datavolume::detail {

namespace {

struct Held {
    std::mutex mutex;
    platform::ClockCondition changed;
    int count = 0;
};

Held &held() {
    // Never deleted, so threads still using it at process exit find it alive.
    static auto *h = new Held;
    return *h;
}

} // namespace

void heldRequestBegan() {
    Held &h = held();
    std::lock_guard lock(h.mutex);
    ++h.count;
    h.changed.notifyAll();
}

void heldRequestEnded() {
    Held &h = held();
    std::lock_guard lock(h.mutex);
    --h.count;
    h.changed.notifyAll();
}

int heldRequests() {
    Held &h = held();
    std::lock_guard lock(h.mutex);
    return h.count;
}

bool waitForHeldRequests(int n, platform::Duration timeout) {
    Held &h = held();
    std::unique_lock lock(h.mutex);
    return h.changed.waitFor(lock, timeout, [&] { return h.count >= n; });
}

} // namespace datavolume::detail
