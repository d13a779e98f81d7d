// Operations and operation queues.
//
// Invariants:
// - An operation is ready when every dependency has finished (cancelled ones finish too). A queue
//   starts ready operations only, in the order they were added, at most maxConcurrent at once.
// - start() on a cancelled operation finishes it without calling main(). A synchronous operation
//   finishes when main() returns; an asynchronous one (isAsynchronous() true) finishes itself by
//   calling finish().
// - State changes ("isReady", "isExecuting", "isFinished", "isCancelled") are announced to observers
//   on the thread that made them, after the change. The completion block runs once, on a global
//   queue, after the operation finished.
#pragma once

#include <dispatch/queue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation();
    virtual ~Operation();

    // Runs the operation on the calling thread: main() unless cancelled (sync operations).
    virtual void start();
    virtual void main() {}
    virtual bool isAsynchronous() const { return false; }

    void cancel();
    bool isCancelled() const;
    bool isExecuting() const;
    bool isFinished() const;
    bool isReady() const;

    void addDependency(const std::shared_ptr<Operation> &op);
    void removeDependency(const std::shared_ptr<Operation> &op);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    void setCompletionBlock(Block block);
    void setName(std::string name);
    std::string name() const;

    // Blocks (on the clock) until finished; false when the time-out passed.
    bool waitUntilFinished(Duration timeout = kForever);

    // Observers of state changes; the key names the property that changed.
    using ObserverId = uint64_t;
    ObserverId addObserver(std::function<void(Operation &, const std::string &key)> observer);
    void removeObserver(ObserverId id);

    struct State;

protected:
    // For asynchronous operations (and for start() overrides): state transitions.
    void markExecuting();
    void finish();

private:
    friend class OperationQueue;
    std::shared_ptr<State> state_;
};

using OperationRef = std::shared_ptr<Operation>;

// An operation that runs blocks (all of them, concurrently when there are several).
class BlockOperation : public Operation {
public:
    static std::shared_ptr<BlockOperation> make(Block block);
    void addExecutionBlock(Block block);
    void main() override;

private:
    std::vector<Block> blocks_;
};

class OperationQueue {
public:
    static constexpr int kDefaultMaxConcurrent = -1; // as many as the system sees fit

    OperationQueue();
    ~OperationQueue();
    OperationQueue(const OperationQueue &) = delete;
    OperationQueue &operator=(const OperationQueue &) = delete;

    // The queue whose operations run on the main queue (one at a time).
    static OperationQueue &main();
    // The operation queue running the calling operation, or nullptr.
    static OperationQueue *current();

    void addOperation(OperationRef op);
    void addOperation(Block block);
    void addOperations(std::vector<OperationRef> ops, bool waitUntilFinished);
    void cancelAllOperations();
    // Waits (on the clock) until no operation is left; false when the time-out passed.
    bool waitUntilAllOperationsAreFinished(Duration timeout = kForever);

    void setMaxConcurrentOperationCount(int n);
    int maxConcurrentOperationCount() const;
    void setSuspended(bool suspended);
    bool isSuspended() const;
    size_t operationCount() const;
    std::vector<OperationRef> operations() const;
    void setName(std::string name);
    std::string name() const;
    // The dispatch queue operations run on (default: the default global queue).
    void setUnderlyingQueue(QueueRef queue);

    struct Impl;

private:
    explicit OperationQueue(QueueRef underlying, int maxConcurrent);
    std::shared_ptr<Impl> impl_;
};

} // namespace platform
