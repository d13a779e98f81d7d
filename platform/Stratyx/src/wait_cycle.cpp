// Wait-cycle detection between contexts.
#include "wait_cycle.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace Stratyx::detail {

namespace {

// Keeps one process-wide map from each waiter to what it waits on. A WaitScope adds its entry on
// construction and erases it on destruction; a null waiter does neither. In debug builds the
// constructor then follows the entries to look for a way back.
struct Wait {
    const void *target;
    std::string waiterName;
    std::string targetName;
};

std::mutex &waitsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<const void *, Wait> &waits() {
    static std::map<const void *, Wait> map;
    return map;
}

} // namespace

WaitScope::WaitScope(const void *waiter, std::string waiterName, const void *target, std::string targetName)
    : waiter_(waiter) {
    if (!waiter_)
        return;
    std::lock_guard lock(waitsMutex());
    auto &map = waits();
    map[waiter_] = Wait{target, waiterName, targetName};
#ifndef NDEBUG
    // With A waiting on B, a new wait of B on A starts at A, finds B, which is the waiter, and
    // aborts. A target without an entry is not waiting, which ends the walk.
    for (const void *at = target; at;) {
        if (at == waiter_) {
            std::fprintf(stderr,
                         "Stratyx: wait cycle: context \"%s\" waits on context \"%s\", which waits back\n",
                         waiterName.c_str(), targetName.c_str());
            std::abort();
        }
        auto it = map.find(at);
        at = it == map.end() ? nullptr : it->second.target;
    }
#endif
}

WaitScope::~WaitScope() {
    if (!waiter_)
        return;
    std::lock_guard lock(waitsMutex());
    waits().erase(waiter_);
}

} // namespace Stratyx::detail
