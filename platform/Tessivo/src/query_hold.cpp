// The query hold: the waiting query waits on the platform clock's condition, so a held query lets
// virtual time move (a caller's time-out can run out while it waits).
#include "query_hold.h"

#include <foundation/clock.h>

#include <mutex>

namespace Tessivo::detail {

namespace {

struct Hold {
    std::mutex mutex;
    platform::ClockCondition changed;
    bool armed = false;
    bool holding = false;    // a query waits in the hold
    uint64_t generation = 0; // raised by every release
};

Hold &hold() {
    static auto *h = new Hold; // queries may still pass during static teardown
    return *h;
}

} // namespace

void armHold() {
    std::lock_guard lock(hold().mutex);
    hold().armed = true;
}

void releaseHold() {
    Hold &h = hold();
    std::lock_guard lock(h.mutex);
    h.armed = false;
    ++h.generation;
    h.changed.notifyAll();
}

bool queryHeld() {
    std::lock_guard lock(hold().mutex);
    return hold().holding;
}

void passHold() {
    Hold &h = hold();
    std::unique_lock lock(h.mutex);
    if (!h.armed)
        return;
    h.armed = false;
    h.holding = true;
    const uint64_t released = h.generation + 1;
    h.changed.wait(lock, [&] { return h.generation >= released; });
    h.holding = false;
}

} // namespace Tessivo::detail
