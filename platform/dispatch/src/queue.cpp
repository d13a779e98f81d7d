// Queues (see dispatch/queue.h): global queues hand tasks straight to the worker pool; a concurrent
// queue forwards each block to its target; a serial queue keeps its own FIFO and has at most one
// drain task on its target at a time, which runs the blocks in order. `draining` is the serial
// queue's ownership: whoever set it (a drain, or a sync caller that found the queue idle and runs
// its block in place) is the only runner until it clears it or hands it to a new drain.
#include <dispatch/queue.h>

#include "main_queue.h"
#include "worker_pool.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace platform {

using detail::Task;

struct Queue::Impl {
    std::mutex mutex;
    std::deque<Task> items;        // serial queues only
    std::atomic<size_t> queued{0}; // items.size(), readable without the lock
    bool draining = false;         // a drain task is queued or running on the target
};

namespace {

// The blocks a drain runs before yielding its worker to other queues.
constexpr int kDrainBudget = 1024;
// How long (in pause instructions, a few microseconds) an emptied drain waits for a producer that
// is still queueing before it gives the worker back.
constexpr int kDrainLinger = 200;

bool lingerForMore(Queue::Impl &impl) {
    for (int i = 0; i < kDrainLinger; ++i) {
        if (impl.queued.load(std::memory_order_acquire) != 0)
            return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return false;
}

void submitTo(Queue &queue, Task task);
void scheduleDrain(Queue &queue);

void drain(const std::shared_ptr<Queue> &queue) {
    auto &impl = queue->impl();
    std::deque<Task> batch;
    int ran = 0;
    bool lingered = false;
    for (;;) {
        {
            std::unique_lock lock(impl.mutex);
            if (impl.items.empty() && !lingered) {
                lock.unlock();
                lingered = true;
                lingerForMore(impl);
                continue;
            }
            if (impl.items.empty() || ran >= kDrainBudget) {
                if (impl.items.empty()) {
                    impl.draining = false;
                    return;
                }
                break;
            }
            batch.swap(impl.items);
            impl.queued.store(0, std::memory_order_release);
        }
        lingered = false;
        for (auto &task : batch) {
            detail::runTask(task);
            task = Task{};
            ++ran;
        }
        batch.clear();
    }
    // Budget spent with work left: queue the drain again behind other work on the target.
    scheduleDrain(*queue);
}

// Queues a drain for a serial queue whose `draining` the caller has just set (or kept).
void scheduleDrain(Queue &queue) {
    // One unit of activity covers the queue from its first block to its drain running dry.
    Clock::beginActivity();
    auto self = queue.shared_from_this();
    Task drainTask;
    drainTask.fn = [self] { drain(self); };
    drainTask.queue = &queue;
    drainTask.counted = true;
    submitTo(*queue.target(), std::move(drainTask));
}

// Takes an idle serial queue for the calling thread, as a drain would take it.
bool claimIfIdle(Queue::Impl &impl) {
    std::lock_guard lock(impl.mutex);
    if (impl.draining)
        return false;
    impl.draining = true;
    return true;
}

void submitTo(Queue &queue, Task task) {
    switch (queue.kind()) {
    case Queue::Kind::Global:
        detail::WorkerPool::instance().submit(std::move(task));
        return;
    case Queue::Kind::Concurrent:
        submitTo(*queue.target(), std::move(task));
        return;
    case Queue::Kind::Main: {
        // Drains of serial queues (and blocks of concurrent ones) targeting main. Main-queue work
        // counts as activity only while a main-loop thread pumps it, like the main queue's own.
        if (task.counted && !detail::mainCountsActivity()) {
            Clock::endActivity();
            task.counted = false;
        }
        auto holder = std::make_shared<Task>(std::move(task));
        detail::mainEnqueue([holder] { detail::runTask(*holder); });
        return;
    }
    case Queue::Kind::Serial:
        break;
    }
    auto &impl = queue.impl();
    bool schedule = false;
    {
        std::lock_guard lock(impl.mutex);
        impl.items.push_back(std::move(task));
        impl.queued.store(impl.items.size(), std::memory_order_release);
        if (!impl.draining) {
            impl.draining = true;
            schedule = true;
        }
    }
    if (schedule)
        scheduleDrain(queue);
}

} // namespace

Queue::Queue(std::string label, Kind kind, QueueRef target)
    : label_(std::move(label)), kind_(kind), target_(std::move(target)), impl_(std::make_unique<Impl>()) {}

Queue::~Queue() = default;

// The process's own queues are never destroyed: work on other threads may still queue onto them
// while the process exits.
const QueueRef &Queue::main() {
    static const QueueRef &queue = *new QueueRef(new Queue("platform.main-thread", Kind::Main, nullptr));
    return queue;
}

const QueueRef &Queue::global(QoS qos) {
    static const auto &queues = *new const std::array<QueueRef, 5>{
        QueueRef(new Queue("platform.root.background-qos", Kind::Global, nullptr)),
        QueueRef(new Queue("platform.root.utility-qos", Kind::Global, nullptr)),
        QueueRef(new Queue("platform.root.default-qos", Kind::Global, nullptr)),
        QueueRef(new Queue("platform.root.user-initiated-qos", Kind::Global, nullptr)),
        QueueRef(new Queue("platform.root.user-interactive-qos", Kind::Global, nullptr)),
    };
    return queues[static_cast<size_t>(qos)];
}

QueueRef Queue::serial(std::string label, QueueRef target) {
    return QueueRef(new Queue(std::move(label), Kind::Serial, target ? std::move(target) : global()));
}

QueueRef Queue::concurrent(std::string label, QueueRef target) {
    return QueueRef(new Queue(std::move(label), Kind::Concurrent, target ? std::move(target) : global()));
}

QueueRef Queue::current() {
    auto &stack = detail::runningQueues();
    if (stack.empty())
        return nullptr;
    return stack.back()->shared_from_this();
}

void Queue::async(Block block) {
    if (kind_ == Kind::Main) {
        detail::mainEnqueue(std::move(block));
        return;
    }
    Task task;
    task.fn = std::move(block);
    task.queue = this;
    // A serial queue's drain holds its activity and keeps it alive; other blocks count one each.
    if (kind_ != Kind::Serial) {
        Clock::beginActivity();
        task.counted = true;
    }
    if (kind_ == Kind::Concurrent)
        task.keepAlive = shared_from_this();
    submitTo(*this, std::move(task));
}

void Queue::sync(Block block) {
    auto &stack = detail::runningQueues();
    const bool inlineHere = detail::isRunning(this) || kind_ == Kind::Concurrent || kind_ == Kind::Global ||
                            (kind_ == Kind::Main && isMainThread());
    if (inlineHere) {
        stack.push_back(this);
        block();
        stack.pop_back();
        return;
    }
    // An idle serial queue runs the block here, saving the hand-off to a worker and back.
    if (Turn turn = takeTurnIfIdle()) {
        block();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    async([&] {
        block();
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_one();
    });
    detail::BlockingScope blocking;
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

void Queue::asyncAfter(Duration delay, Block block) {
    if (delay <= Duration::zero()) {
        async(std::move(block));
        return;
    }
    auto self = shared_from_this();
    Clock::scheduleAlarm(Clock::deadlineAfter(delay),
                         [self, block = std::move(block)]() mutable { self->async(std::move(block)); });
}

bool Queue::isCurrent() const { return detail::isRunning(this); }

Queue::Turn Queue::takeTurnIfIdle() {
    Turn turn;
    if (kind_ != Kind::Serial)
        return turn;
    for (Queue *queue = this; queue->kind_ != Kind::Global; queue = queue->target_.get()) {
        if (queue->kind_ != Kind::Serial || turn.count_ == Turn::kMaximumDepth ||
            !claimIfIdle(*queue->impl_)) {
            turn.release();
            return Turn();
        }
        turn.taken_[turn.count_++] = queue->shared_from_this();
    }
    // Counted as activity like a queued block.
    Clock::beginActivity();
    Clock::adoptActivity(1);
    detail::runningQueues().push_back(this);
    turn.running_ = true;
    return turn;
}

Queue::Turn::Turn(Turn &&other) noexcept
    : taken_(std::move(other.taken_)), count_(std::exchange(other.count_, 0)),
      running_(std::exchange(other.running_, false)) {}

Queue::Turn &Queue::Turn::operator=(Turn &&other) noexcept {
    if (this != &other) {
        end();
        taken_ = std::move(other.taken_);
        count_ = std::exchange(other.count_, 0);
        running_ = std::exchange(other.running_, false);
    }
    return *this;
}

// From the top down, so a drain scheduled for a queue lands on a target still held and runs once
// that is let go in turn.
void Queue::Turn::release() {
    for (size_t i = 0; i < count_; ++i) {
        Queue &queue = *taken_[i];
        bool more;
        {
            auto &impl = queue.impl();
            std::lock_guard lock(impl.mutex);
            more = !impl.items.empty();
            impl.draining = more;
        }
        if (more)
            scheduleDrain(queue);
    }
    for (size_t i = 0; i < count_; ++i)
        taken_[i].reset();
    count_ = 0;
}

void Queue::Turn::end() {
    if (!running_)
        return;
    running_ = false;
    detail::runningQueues().pop_back();
    release();
    Clock::releaseActivity(1);
    Clock::endActivity();
}

} // namespace platform
