// Operations (see dispatch/operation_queue.h): state under the operation's own lock, announcements
// made after the lock is dropped, so an observer (an operation queue) may take its own lock.
#include <dispatch/group.h>
#include <dispatch/operation_queue.h>

#include "worker_pool.h"

#include <map>
#include <mutex>

namespace platform {

// Carries an operation from waiting through executing to finished, telling observers by key at
// each change. start() is the normal path: it marks the operation executing, runs main() and then
// calls finish(), which releases waiters, tells dependents to check their readiness again and
// queues the completion block. Dependencies are strong references and the links back to dependents
// are weak, so the pair forms no ownership cycle.
struct Operation::State {
    mutable std::mutex mutex;
    ClockCondition finishedCond;
    bool cancelled = false;
    bool executing = false;
    bool finished = false;
    std::vector<OperationRef> dependencies;
    std::vector<std::weak_ptr<Operation>> dependents;
    Block completion;
    std::string name;
    std::map<ObserverId, std::function<void(Operation &, const std::string &)>> observers;
    ObserverId nextObserver = 1;
};

namespace {
// Calls copies of the observers, so one may add or remove observers, even itself, during the call.
// One removed after the copy was made can still be called once more.
void announce(Operation &op, Operation::State &st, const std::string &key) {
    std::vector<std::function<void(Operation &, const std::string &)>> observers;
    {
        std::lock_guard lock(st.mutex);
        for (auto &[id, fn] : st.observers)
            observers.push_back(fn);
    }
    for (auto &fn : observers)
        fn(op, key);
}
} // namespace

Operation::Operation() : state_(std::make_shared<State>()) {}
Operation::~Operation() = default;

void Operation::start() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->executing || state_->finished)
            return;
    }
    // A cancelled operation skips main() but still finishes, because dependents, waiters and the
    // owning queue all go by the finished flag.
    if (isCancelled()) {
        finish();
        return;
    }
    markExecuting();
    main();
    // An asynchronous operation stays executing after start() returns, until something calls
    // finish() for it.
    if (!isAsynchronous())
        finish();
}

void Operation::cancel() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled || state_->finished)
            return;
        state_->cancelled = true;
    }
    announce(*this, *state_, "isCancelled");
    // Cancelling makes an operation ready whatever its dependencies, so a queue holding it back
    // can now start it and let it finish.
    announce(*this, *state_, "isReady");
}

bool Operation::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

bool Operation::isExecuting() const {
    std::lock_guard lock(state_->mutex);
    return state_->executing;
}

bool Operation::isFinished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

bool Operation::isReady() const {
    std::vector<OperationRef> deps;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->finished || state_->executing)
            return false;
        if (state_->cancelled)
            return true;
        deps = state_->dependencies;
    }
    // Each isFinished() takes the dependency's lock, so the list is copied and this operation's
    // lock dropped first; two operations depending on each other would otherwise risk a deadlock.
    for (auto &dep : deps)
        if (!dep->isFinished())
            return false;
    return true;
}

void Operation::addDependency(const std::shared_ptr<Operation> &op) {
    if (!op || op.get() == this)
        return;
    {
        std::lock_guard lock(state_->mutex);
        state_->dependencies.push_back(op);
    }
    // The second lock is taken only after the first is released, so no thread holds two
    // operations' locks here.
    std::lock_guard lock(op->state_->mutex);
    op->state_->dependents.push_back(weak_from_this());
}

void Operation::removeDependency(const std::shared_ptr<Operation> &op) {
    {
        std::lock_guard lock(state_->mutex);
        // Erases every equal entry, so a dependency added twice is gone after one call.
        std::erase(state_->dependencies, op);
    }
    announce(*this, *state_, "isReady");
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(state_->mutex);
    return state_->dependencies;
}

void Operation::setCompletionBlock(Block block) {
    std::lock_guard lock(state_->mutex);
    state_->completion = std::move(block);
}

void Operation::setName(std::string name) {
    std::lock_guard lock(state_->mutex);
    state_->name = std::move(name);
}

std::string Operation::name() const {
    std::lock_guard lock(state_->mutex);
    return state_->name;
}

bool Operation::waitUntilFinished(Duration timeout) {
    std::unique_lock lock(state_->mutex);
    detail::BlockingScope blocking;
    // The flag is set before observers are told, so a waiter may return while a queue still lists
    // the operation and before its completion block has run.
    return state_->finishedCond.waitFor(lock, timeout, [&] { return state_->finished; });
}

Operation::ObserverId Operation::addObserver(std::function<void(Operation &, const std::string &)> observer) {
    std::lock_guard lock(state_->mutex);
    // Ids start at 1, so 0 never names an observer.
    ObserverId id = state_->nextObserver++;
    state_->observers.emplace(id, std::move(observer));
    return id;
}

void Operation::removeObserver(ObserverId id) {
    std::lock_guard lock(state_->mutex);
    state_->observers.erase(id);
}

void Operation::markExecuting() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->executing || state_->finished)
            return;
        state_->executing = true;
    }
    announce(*this, *state_, "isExecuting");
}

// Only the first call has any effect. Everything needed later is collected under the lock, and the
// announcements and the completion block follow once it is released.
void Operation::finish() {
    bool wasExecuting;
    Block completion;
    std::vector<std::shared_ptr<Operation>> dependents;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->finished)
            return;
        wasExecuting = state_->executing;
        state_->executing = false;
        state_->finished = true;
        completion = std::move(state_->completion);
        for (auto &weak : state_->dependents)
            if (auto d = weak.lock())
                dependents.push_back(std::move(d));
        state_->finishedCond.notifyAll();
    }
    if (wasExecuting)
        announce(*this, *state_, "isExecuting");
    // Comes before the dependents' "isReady", so a queue has already dropped this operation and
    // freed its slot when it looks at them.
    announce(*this, *state_, "isFinished");
    for (auto &d : dependents)
        announce(*d, *d->state_, "isReady");
    if (completion)
        Queue::global()->async(std::move(completion));
}

// ---- Block operations ----

std::shared_ptr<BlockOperation> BlockOperation::make(Block block) {
    auto op = std::make_shared<BlockOperation>();
    op->addExecutionBlock(std::move(block));
    return op;
}

void BlockOperation::addExecutionBlock(Block block) { blocks_.push_back(std::move(block)); }

void BlockOperation::main() {
    if (blocks_.empty())
        return;
    // With three blocks, blocks 1 and 2 go to the global queue while block 0 runs on the calling
    // thread. The wait then holds main() back for those still running, since start() may call
    // finish() as soon as main() returns.
    Group group;
    for (size_t i = 1; i < blocks_.size(); ++i)
        group.async(Queue::global(), blocks_[i]);
    blocks_[0]();
    group.wait();
}

} // namespace platform
