// The worker pool (see worker_pool.h): one FIFO of tasks, woken workers counted so that a burst of
// submissions wakes as many sleeping workers as it needs and no more.
#include "worker_pool.h"

#include <foundation/before_waiting.h>

#include <algorithm>
#include <thread>

namespace platform::detail {

namespace {
thread_local bool tlIsWorker = false;
constexpr int kHardLimit = 128;
constexpr int kSpareWakes = 2;
// Most tasks a worker takes at once when the queue is long.
constexpr size_t kBatch = 16;
// How long (in pause instructions, some tens of microseconds) a worker that ran out of work looks
// for more before it sleeps: a block queued meanwhile starts without a wake-up.
constexpr int kSpinIterations = 1000;
// Spinners at once: more would only crowd the lock when work arrives.
constexpr int kMaxSpinners = 2;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}
} // namespace

std::vector<Queue *> &runningQueues() {
    thread_local std::vector<Queue *> stack;
    return stack;
}

bool isRunning(const Queue *queue) {
    for (Queue *q : runningQueues())
        for (const Queue *t = q; t; t = t->target().get())
            if (t == queue)
                return true;
    return false;
}

void runTask(Task &task, int *heldUnits) {
    auto &stack = runningQueues();
    stack.push_back(task.queue);
    if (task.counted)
        Clock::adoptActivity(1);
    task.fn();
    if (task.counted) {
        if (heldUnits) {
            ++*heldUnits;
        } else {
            Clock::releaseActivity(1);
            Clock::endActivity();
        }
    }
    stack.pop_back();
}

WorkerPool &WorkerPool::instance() {
    static WorkerPool *pool = new WorkerPool; // never destroyed: workers outlive static destruction
    return *pool;
}

WorkerPool::WorkerPool() : softLimit_(std::max(4, static_cast<int>(std::thread::hardware_concurrency()))) {}

void WorkerPool::spawnLocked() {
    ++workers_;
    std::thread([this] { workerLoop(); }).detach();
}

void WorkerPool::submit(Task task) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        noteQueuedLocked();
        if (tasks_.size() <= static_cast<size_t>(spinning_))
            return; // a spinning worker takes it
        // Wake a sleeper for work no woken worker is already coming for, plus a spare one so a wake
        // that is slow to land does not hold the next block up. A burst of short blocks is then
        // served by the workers awake instead of every worker fighting for the lock.
        if (idle_ > wakesPending_) {
            if (wakesPending_ < kSpareWakes || tasks_.size() > static_cast<size_t>(wakesPending_)) {
                ++wakesPending_;
                wake = true;
            }
        } else if (workers_ - blocked_ - idle_ < softLimit_ && workers_ < kHardLimit) {
            spawnLocked();
        }
    }
    if (wake)
        cv_.notify_one();
}

void WorkerPool::blockedChange(int delta) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        blocked_ += delta;
        if (delta > 0) {
            // Tasks this worker took with the one now blocking go back to the front, in order.
            auto &batch = localBatch();
            while (!batch.empty()) {
                tasks_.push_front(std::move(batch.back()));
                batch.pop_back();
            }
            noteQueuedLocked();
        }
        if (delta > 0 && !tasks_.empty()) {
            if (idle_ > wakesPending_) {
                ++wakesPending_;
                wake = true;
            } else if (workers_ < kHardLimit) {
                spawnLocked();
            }
        }
    }
    if (wake)
        cv_.notify_one();
}

void WorkerPool::workerLoop() {
    tlIsWorker = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (tasks_.empty()) {
            // Spin only when the pool has gone quiet (this is the last worker awake): that is when a
            // wake-up would cost the next block the most, and spinning crowds no one.
            if (spinning_ < kMaxSpinners && workers_ - idle_ - spinning_ - blocked_ <= 1) {
                ++spinning_;
                lock.unlock();
                for (int i = 0; i < kSpinIterations && !queued_.load(std::memory_order_acquire); ++i)
                    cpuRelax();
                lock.lock();
                --spinning_;
                if (!tasks_.empty())
                    break;
            }
            ++idle_;
            cv_.wait(lock);
            --idle_;
            if (wakesPending_ > 0)
                --wakesPending_;
        }
        // Under a flood, take a few tasks per lock so the lock is not the bottleneck; a task that
        // blocks hands the rest back (see blockedChange).
        auto &batch = localBatch();
        const size_t awake = static_cast<size_t>(std::max(1, workers_ - idle_ - blocked_));
        const size_t take = tasks_.size() >= 4 * awake ? std::min<size_t>(kBatch, tasks_.size() / awake) : 1;
        for (size_t i = 0; i < take; ++i) {
            batch.push_back(std::move(tasks_.front()));
            tasks_.pop_front();
        }
        noteQueuedLocked();
        lock.unlock();
        int held = 0;
        while (!batch.empty()) {
            Task task = std::move(batch.front());
            batch.pop_front();
            runTask(task, &held);
        }
        if (held) {
            Clock::releaseActivity(held);
            Clock::endActivity(held);
        }
        lock.lock();
    }
}

void WorkerPool::noteQueuedLocked() {
    // Written only when it changes between empty and not, so a flood does not bounce its line.
    const bool any = !tasks_.empty();
    if (queued_.load(std::memory_order_relaxed) != any)
        queued_.store(any, std::memory_order_release);
}

std::deque<Task> &WorkerPool::localBatch() {
    thread_local std::deque<Task> batch;
    return batch;
}

BlockingScope::BlockingScope() : worker_(tlIsWorker) {
    BeforeWaiting::notice();
    if (worker_)
        WorkerPool::instance().blockedChange(1);
}

BlockingScope::~BlockingScope() {
    if (worker_)
        WorkerPool::instance().blockedChange(-1);
}

} // namespace platform::detail
