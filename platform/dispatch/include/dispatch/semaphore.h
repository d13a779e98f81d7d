// Counting semaphores whose timed waits run on the clock and say whether they timed out.
//
// Invariants: a Semaphore is a handle; copies share one count. A wait that times out consumes
// nothing.
#pragma once

#include <foundation/clock.h>

#include <memory>

namespace platform {

class Semaphore {
public:
    explicit Semaphore(long value = 0);

    // Adds one and wakes one waiter. Returns true when a waiter was woken.
    bool signal();
    // True when a unit was taken; false when the time-out passed first.
    bool wait(Duration timeout = kForever);
    bool waitUntil(MonotonicTime deadline);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform
