// Operation queues (see dispatch/operation_queue.h). The queue watches each of its operations for
// "isReady" and "isFinished" and starts ready ones, in the order they were added, on its dispatch
// queue, up to the concurrency limit.
#include <dispatch/operation_queue.h>

#include "worker_pool.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace platform {

namespace {
// Holds added operations until they are ready and a slot is free, then hands them to the
// underlying dispatch queue. Operation announcements drive it: "isReady" leads to schedule(),
// which picks what to start, and "isFinished" leads to finished(), which removes the operation,
// frees its slot and schedules again. The queue's mutex guards the lists and counters and may be
// held while an operation's lock is taken, so operations must announce without holding their own.
// This pointer tells code inside start() which queue is running it.
thread_local OperationQueue *tlCurrentOperationQueue = nullptr;
}

struct OperationQueue::Impl : std::enable_shared_from_this<OperationQueue::Impl> {
    OperationQueue *owner = nullptr;
    mutable std::mutex mutex;
    ClockCondition emptied;
    std::vector<OperationRef> operations;
    std::set<Operation *> started;
    std::map<Operation *, Operation::ObserverId> observerIds;
    int running = 0;
    int maxConcurrent = kDefaultMaxConcurrent;
    bool suspended = false;
    QueueRef underlying;
    std::string name;

    // Reserves slots under the lock and queues the work after releasing it. An operation that is
    // not ready is passed over, so a later ready one can overtake it.
    void schedule() {
        std::vector<OperationRef> toStart;
        QueueRef queue;
        {
            std::lock_guard lock(mutex);
            if (suspended)
                return;
            for (auto &op : operations) {
                // A negative limit means no limit, and zero starts nothing. With a limit of 2, one
                // running and three ready, the first is taken, running becomes 2 and the loop
                // stops.
                if (maxConcurrent >= 0 && running >= maxConcurrent)
                    break;
                if (started.count(op.get()) || !op->isReady())
                    continue;
                // Marked as started at hand-off, before it executes, so another schedule() in
                // between cannot queue it twice.
                started.insert(op.get());
                ++running;
                toStart.push_back(op);
            }
            queue = underlying;
        }
        for (auto &op : toStart) {
            OperationQueue *self = owner;
            queue->async([op, self] {
                OperationQueue *previous = tlCurrentOperationQueue;
                tlCurrentOperationQueue = self;
                op->start();
                // Restores the earlier value instead of null, so a start nested inside another
                // operation's run leaves current() correct for the outer one.
                tlCurrentOperationQueue = previous;
            });
        }
    }

    void finished(Operation *op) {
        OperationRef keep;
        Operation::ObserverId observer = 0;
        {
            std::lock_guard lock(mutex);
            auto it =
                std::find_if(operations.begin(), operations.end(), [&](auto &o) { return o.get() == op; });
            // The observer and the check in addOperation() can both report the same finish; the
            // second finds nothing and leaves the counters alone.
            if (it == operations.end())
                return;
            // Keeps the operation alive after its entry is erased, since removeObserver() still
            // has to be called on it.
            keep = *it;
            operations.erase(it);
            // An operation can finish without this queue having started it, for example when
            // start() is called directly. It held no slot then, so running must not drop.
            if (started.erase(op))
                --running;
            observer = observerIds[op];
            observerIds.erase(op);
            if (operations.empty())
                emptied.notifyAll();
        }
        keep->removeObserver(observer);
        // Must follow the release of the lock, because schedule() takes the same non-recursive
        // mutex.
        schedule();
    }
};

OperationQueue::OperationQueue() : OperationQueue(Queue::global(), kDefaultMaxConcurrent) {}

OperationQueue::OperationQueue(QueueRef underlying, int maxConcurrent) : impl_(std::make_shared<Impl>()) {
    impl_->owner = this;
    impl_->underlying = std::move(underlying);
    impl_->maxConcurrent = maxConcurrent;
}

OperationQueue::~OperationQueue() {
    std::lock_guard lock(impl_->mutex);
    impl_->owner = nullptr;
}

OperationQueue &OperationQueue::main() {
    static OperationQueue *queue = new OperationQueue(Queue::main(), 1); // lives for the process
    return *queue;
}

OperationQueue *OperationQueue::current() { return tlCurrentOperationQueue; }

void OperationQueue::addOperation(OperationRef op) {
    if (!op)
        return;
    // A weak reference, so an operation that outlives the queue does not keep its Impl alive; late
    // announcements are then ignored.
    std::weak_ptr<Impl> weak = impl_;
    auto id = op->addObserver([weak](Operation &o, const std::string &key) {
        auto impl = weak.lock();
        if (!impl)
            return;
        if (key == "isFinished")
            impl->finished(&o);
        else if (key == "isReady")
            impl->schedule();
    });
    {
        std::lock_guard lock(impl_->mutex);
        impl_->operations.push_back(op);
        impl_->observerIds[op.get()] = id;
    }
    // An operation that finished before it was listed gets no further "isFinished", so it is
    // removed here. The schedule() below likewise covers an "isReady" that came too early.
    if (op->isFinished())
        impl_->finished(op.get());
    impl_->schedule();
}

void OperationQueue::addOperation(Block block) { addOperation(BlockOperation::make(std::move(block))); }

void OperationQueue::addOperations(std::vector<OperationRef> ops, bool waitUntilFinished) {
    for (auto &op : ops)
        addOperation(op);
    if (waitUntilFinished)
        for (auto &op : ops)
            op->waitUntilFinished();
}

void OperationQueue::cancelAllOperations() {
    // Loops over a copy, because cancel() announces at once and schedule() then locks the queue's
    // mutex on this same thread.
    for (auto &op : operations())
        op->cancel();
}

bool OperationQueue::waitUntilAllOperationsAreFinished(Duration timeout) {
    std::unique_lock lock(impl_->mutex);
    detail::BlockingScope blocking;
    return impl_->emptied.waitFor(lock, timeout, [&] { return impl_->operations.empty(); });
}

void OperationQueue::setMaxConcurrentOperationCount(int n) {
    {
        std::lock_guard lock(impl_->mutex);
        // Lowering the limit stops nothing already started: with four running and a new limit of
        // 2, the next start waits until only one is left.
        impl_->maxConcurrent = n;
    }
    impl_->schedule();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->maxConcurrent;
}

void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(impl_->mutex);
        // Suspending only holds back new starts; operations already handed over carry on. On
        // resuming, the schedule() below picks up whatever became ready meanwhile.
        impl_->suspended = suspended;
    }
    impl_->schedule();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->suspended;
}

size_t OperationQueue::operationCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->operations.size();
}

std::vector<OperationRef> OperationQueue::operations() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->operations;
}

void OperationQueue::setName(std::string name) {
    std::lock_guard lock(impl_->mutex);
    impl_->name = std::move(name);
}

std::string OperationQueue::name() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->name;
}

void OperationQueue::setUnderlyingQueue(QueueRef queue) {
    std::lock_guard lock(impl_->mutex);
    // Affects later hand-offs only, as schedule() copies the queue reference for each batch. Null
    // selects the global queue.
    impl_->underlying = queue ? std::move(queue) : Queue::global();
}

} // namespace platform
