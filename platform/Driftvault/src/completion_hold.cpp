// The hold a test puts on share operations' completions.
#include "hooks.h"

#include <foundation/clock.h>

#include <mutex>

namespace Driftvault::detail {

namespace {

// Parks threads at a gate while a flag is set and counts them. Flag and count share one mutex and
// condition, so a test can first see a thread counted and then release it.
struct Hold {
    std::mutex mutex;
    platform::ClockCondition changed;
    bool held = false;
    int waiting = 0;
};

Hold &hold() {
    static auto *shared = new Hold;
    return *shared;
}

} // namespace

void setCompletionsHeld(bool held) {
    Hold &h = hold();
    std::lock_guard lock(h.mutex);
    h.held = held;
    h.changed.notifyAll();
}

void waitWhileCompletionsHeld() {
    Hold &h = hold();
    std::unique_lock lock(h.mutex);
    if (!h.held)
        return;
    ++h.waiting;
    h.changed.notifyAll();
    // The wait gives up the mutex, so other threads can still arrive, be counted or clear the
    // flag.
    h.changed.wait(lock, [&] { return !h.held; });
    --h.waiting;
}

int completionsWaiting() {
    Hold &h = hold();
    std::lock_guard lock(h.mutex);
    return h.waiting;
}

} // namespace Driftvault::detail
