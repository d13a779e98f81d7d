// Marks a wait of the calling thread, so that the worker pool can keep enough runnable workers: a
// worker that blocks on a socket or on another block must not starve the queues.
#pragma once

namespace platform::detail {

// While alive, tells the pool that the calling thread (if a worker) is blocked waiting for others.
class BlockingScope {
public:
    BlockingScope();
    ~BlockingScope();
    BlockingScope(const BlockingScope &) = delete;
    BlockingScope &operator=(const BlockingScope &) = delete;

private:
    bool worker_;
};

} // namespace platform::detail
