// Operations and operation queues: dependencies, early cancel, asynchronous finish, concurrency
// limit, suspension and the main operation queue.
#include <dispatch/operation_queue.h>
#include <dispatch/queue.h>
#include <dispatch/semaphore.h>
#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using platform::BlockOperation;
using platform::Operation;
using platform::OperationQueue;
using platform::Queue;
using platform::Semaphore;

namespace {

// Drives operation queues from the test thread and then checks the traces, flags and observer keys
// that the operations left behind. Work on an ordinary queue runs on other threads, so a record is
// either locked or read once a wait has shown its writers to be done. Operations are held back by
// dependencies, suspension or a concurrency limit, then let go by finishing, cancelling or
// resuming. The one-hour limits are there to turn a hang into a failed check.
struct Trace {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// Finishes later, from another queue, as asynchronous operations do.
class LaterOperation : public Operation {
public:
    // Holds a plain reference, so the trace must outlive both the operation and the block it
    // queues elsewhere. The test keeps to this by waiting for the queue before its trace goes out
    // of scope.
    explicit LaterOperation(Trace &trace) : trace_(trace) {}
    bool isAsynchronous() const override { return true; }
    // Returning from here does not finish the operation, because isAsynchronous() is true. It
    // stays unfinished until finish() is called from the other queue.
    void main() override {
        trace_.add("later started");
        // The block owns the operation through this pointer, so it can still reach trace_ and
        // finish() after main() has returned. It needs an operation already owned by a shared_ptr,
        // hence make_shared in the test.
        auto self = std::static_pointer_cast<LaterOperation>(shared_from_this());
        Queue::serial("elsewhere")->async([self] {
            // Recorded before finish(), which releases the dependents: the other way round,
            // "after" could get into the trace first.
            self->trace_.add("later finished");
            self->finish();
        });
    }

private:
    Trace &trace_;
};

} // namespace

TEST(OperationQueue, DependenciesOrderOperationsAcrossAsynchronousFinish) {
    Trace trace;
    OperationQueue queue;
    auto later = std::make_shared<LaterOperation>(trace);
    auto after = BlockOperation::make([&] { trace.add("after"); });
    auto last = BlockOperation::make([&] { trace.add("last"); });
    after->addDependency(later);
    last->addDependency(after);
    EXPECT_FALSE(after->isReady());
    // Added in the reverse of the expected order, so the result can come from the dependencies
    // alone and not from the order of adding.
    queue.addOperation(last);
    queue.addOperation(after);
    queue.addOperation(later);
    EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(1h));
    EXPECT_EQ(trace.get(), (std::vector<std::string>{"later started", "later finished", "after", "last"}));
    EXPECT_TRUE(later->isFinished());
    EXPECT_FALSE(later->isExecuting());
    EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueue, CancelBeforeStartSkipsMainButFinishesAndCompletes) {
    OperationQueue queue;
    // Nothing may start before the cancels below, or op could run its block and set the flag.
    queue.setSuspended(true);
    bool ran = false;
    Semaphore completed;
    auto op = BlockOperation::make([&] { ran = true; });
    auto blocked = BlockOperation::make([] {});
    auto never = BlockOperation::make([] {});
    op->setCompletionBlock([&] { completed.signal(); });
    blocked->addDependency(never); // cancel makes it ready despite the unfinished dependency
    std::vector<std::string> keys;
    std::mutex keysMutex;
    // The lock is needed because keys can be reported from the cancelling thread as well as from
    // the one that finishes the operation.
    op->addObserver([&](Operation &, const std::string &key) {
        std::lock_guard lock(keysMutex);
        keys.push_back(key);
    });
    queue.addOperation(op);
    queue.addOperation(blocked);
    op->cancel();
    blocked->cancel();
    queue.setSuspended(false);
    EXPECT_TRUE(op->waitUntilFinished(1h));
    EXPECT_TRUE(blocked->waitUntilFinished(1h));
    EXPECT_TRUE(completed.wait(1h));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(op->isCancelled());
    std::lock_guard lock(keysMutex);
    // No "isExecuting" between them: a cancelled operation goes from ready straight to finished.
    EXPECT_EQ(keys, (std::vector<std::string>{"isCancelled", "isReady", "isFinished"}));
}

TEST(OperationQueue, MaxConcurrencyOneRunsOperationsInTurn) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    std::atomic<int> inside{0};
    bool overlapped = false;
    std::vector<int> order;
    for (int i = 0; i < 20; ++i)
        queue.addOperation([&, i] {
            // fetch_add returns the count before the addition, so anything but 0 means that
            // another operation is still inside.
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            // A plain vector without a lock, which relies on the limit of one that is under test.
            order.push_back(i);
            inside.fetch_sub(1);
        });
    EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(1h));
    EXPECT_FALSE(overlapped);
    // Stops the test on a wrong size, since the loop below indexes all 20 entries.
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(OperationQueue, CancelAllAndTimedWait) {
    testing_support::VirtualClockScope clock(testing_support::VirtualClockScope::kDefaultStart, true);
    OperationQueue queue;
    Trace trace;
    auto stuck = std::make_shared<BlockOperation>();
    auto never = BlockOperation::make([] {});
    stuck->addDependency(never); // never added anywhere: waits for ever
    queue.addOperation(stuck);
    EXPECT_FALSE(queue.waitUntilAllOperationsAreFinished(2min));
    // Cancelling makes the stuck operation ready despite its dependency, as in the cancel test
    // above, so the queue can empty.
    queue.cancelAllOperations();
    EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(1h));
}

TEST(OperationQueue, MainQueueRunsOperationsWhenTheMainQueueIsPumped) {
    bool onMain = false;
    auto op = BlockOperation::make([&] { onMain = Queue::isMainThread(); });
    OperationQueue::main().addOperation(op);
    // The test thread is the main thread here, so the operation runs inside this call. Blocking in
    // waitUntilFinished instead would leave no one to pump the queue.
    EXPECT_TRUE(Queue::runUntil([&] { return op->isFinished(); }, platform::kForever));
    EXPECT_TRUE(onMain);
}
