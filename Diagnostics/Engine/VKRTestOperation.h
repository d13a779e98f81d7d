// VKRTestOperation: the contract between the engine and one test. The manager gives a fresh test
// its identifier, device and the command's data, then runs it on an operation queue; the test sets
// its results, progress and result file as it goes and finishes once (the completion runs then,
// on the thread that finished it). Cancelling asks a running test to finish early.
//
// Invariants: finishing is idempotent (the completion runs at most once); the results, progress
// and file name are read and written under the operation's lock.
#pragma once

#include <foundation/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Diagnostics {

class VKRDevice;
class VKRResultsObject;

class VKRTestOperation : public std::enable_shared_from_this<VKRTestOperation> {
public:
    virtual ~VKRTestOperation() = default;
    virtual std::string className() const = 0;

    // Runs the test; a test that finishes later calls finish() itself.
    virtual void main() = 0;
    // Asks the test to end early; the base marks it cancelled and finishes it.
    virtual void cancel();

    void setUp(int64_t testID, std::weak_ptr<VKRDevice> device, platform::Value data,
               std::function<void()> completion);
    void finish();

    int64_t testID() const { return testID_; }
    std::shared_ptr<VKRDevice> device() const { return device_.lock(); }
    platform::Value inputs() const;
    // The test's parameters: the command's data, or for the result-record family its "parameters".
    platform::Value parameters() const;
    // The result-record family's component ("type", "identifier"), specifications and record (none
    // for other tests).
    void setRecord(platform::Value parameters, platform::Value predicates, platform::Value specifications,
                   std::shared_ptr<VKRResultsObject> record);
    platform::Value predicates() const;
    platform::Value specifications() const;
    std::shared_ptr<VKRResultsObject> dovrelResults() const;
    // The record the family's tests write: the one set, else one made now from the command's
    // "predicates" (a dictionary, else {}), the device's serial and the test's identifier.
    std::shared_ptr<VKRResultsObject> recordMadeOnFirstUse();
    void setDovrelResults(std::shared_ptr<VKRResultsObject> record);
    bool isFinished() const { return finished_; }
    bool isCancelled() const { return cancelled_; }

    double progress() const;
    void setProgress(double progress);
    platform::Value results() const;
    void setResults(platform::Value results);
    std::optional<std::string> resultsFilename() const;
    void setResultsFilename(std::optional<std::string> path);

private:
    int64_t testID_ = 0;
    std::weak_ptr<VKRDevice> device_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    platform::Value data_;
    std::optional<platform::Value> parameters_;
    platform::Value predicates_ = platform::Value::dictionary();
    platform::Value specifications_ = platform::Value::dictionary();
    std::shared_ptr<VKRResultsObject> record_;
    double progress_ = 0;
    platform::Value results_ = platform::Value::dictionary();
    std::optional<std::string> resultsFilename_;
    std::function<void()> completion_;
};

} // namespace Diagnostics
