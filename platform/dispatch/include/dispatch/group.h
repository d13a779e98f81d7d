// Dispatch groups: count outstanding work, wait for it (with a time-out on the clock), or be told on
// a queue when it is all done.
//
// Invariants: a Group is a handle; copies share one count. notify blocks run once per time the count
// falls to zero after they were added (immediately queued when it is already zero).
#pragma once

#include <dispatch/queue.h>

#include <memory>

namespace platform {

class Group {
public:
    Group();

    void enter();
    void leave();
    // enter(), queue the block, leave() when it has run.
    void async(const QueueRef &queue, Block block);
    // Queues the block on `queue` once the group is empty.
    void notify(const QueueRef &queue, Block block);
    // True when the group emptied; false when the time-out passed first.
    bool wait(Duration timeout = kForever);
    bool waitUntil(MonotonicTime deadline);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform
