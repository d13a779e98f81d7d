// The worker pool behind every non-main queue, and the per-thread record of which queues the
// calling thread is running.
//
// Invariants:
// - A Task runs exactly once on a pool thread. A counted task was counted as clock activity when it
//   was queued; running it hands that unit to the worker thread and ends it afterwards.
// - The pool keeps at least as many runnable (not blocked) workers as the machine has cores while
//   work waits, so a block that blocks on another block cannot starve the pool.
#pragma once

#include <dispatch/blocking_scope.h>
#include <dispatch/queue.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::detail {

struct Task {
    Block fn;
    Queue *queue = nullptr;           // pushed as the running queue while fn runs
    std::shared_ptr<Queue> keepAlive; // for private queues
    bool counted = false;
};

// Runs a task's block on this thread with the queue bookkeeping around it. With `heldUnits`, a
// counted task's unit stays owned by the thread and is added there, for the caller to end later in
// one go (it still counts as the thread's own should a later block wait on the clock).
void runTask(Task &task, int *heldUnits = nullptr);

// The queues this thread is running, innermost last.
std::vector<Queue *> &runningQueues();
bool isRunning(const Queue *queue);

class WorkerPool {
public:
    static WorkerPool &instance();
    void submit(Task task);
    // Marks the calling worker as blocked (or runnable again), so the pool may add a thread.
    void blockedChange(int delta);

private:
    WorkerPool();
    void workerLoop();
    static std::deque<Task> &localBatch();
    void noteQueuedLocked();
    void spawnLocked();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    int workers_ = 0;
    int idle_ = 0;
    int wakesPending_ = 0;
    int blocked_ = 0;
    int spinning_ = 0;                            // workers looking for work before they sleep
    alignas(64) std::atomic<bool> queued_{false}; // !tasks_.empty(), readable without the lock
    [[maybe_unused]] char pad_[64 - sizeof(std::atomic<bool>)]{}; // keeps the flag off its neighbours' line
    const int softLimit_;
};

} // namespace platform::detail
