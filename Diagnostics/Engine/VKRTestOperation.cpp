/*
 * Holds the state shared by a running test, the manager that set it up and the status loop that
 * reads its progress. Getters and setters copy or replace values under one mutex, while the
 * finished and cancelled flags are atomic and need no lock. Ending a test, whether by finish() or
 * cancel(), goes through a single atomic exchange that lets one caller run the completion.
 */
#include "VKRTestOperation.h"

#include "VKRDevice.h"

#include <VKRResultsObject.h>

#include <utility>

namespace Diagnostics {

// Belongs before the test is shared with other threads, as in startTest, because testID() and
// device() read their fields without the lock.
void VKRTestOperation::setUp(int64_t testID, std::weak_ptr<VKRDevice> device, platform::Value data,
                             std::function<void()> completion) {
    std::lock_guard lock(mutex_);
    testID_ = testID;
    device_ = std::move(device);
    data_ = std::move(data);
    completion_ = std::move(completion);
}

void VKRTestOperation::cancel() {
    // Set before finishing, so the completion can already see that the test was cancelled.
    cancelled_ = true;
    finish();
}

void VKRTestOperation::finish() {
    // exchange returns the old value, so the first caller gets false and goes on, while later or
    // simultaneous callers get true and leave.
    if (finished_.exchange(true))
        return;
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock but called after its release: a completion that reads
        // progress() or results() would otherwise lock the same non-recursive mutex again and
        // hang.
        completion = std::move(completion_);
    }
    if (completion)
        completion();
}

platform::Value VKRTestOperation::inputs() const {
    std::lock_guard lock(mutex_);
    return data_;
}

platform::Value VKRTestOperation::parameters() const {
    std::lock_guard lock(mutex_);
    // Unset parameters mean setRecord was not called, and the test then works from the whole
    // command data.
    return parameters_ ? *parameters_ : data_;
}

void VKRTestOperation::setRecord(platform::Value parameters, platform::Value predicates,
                                 platform::Value specifications, std::shared_ptr<VKRResultsObject> record) {
    std::lock_guard lock(mutex_);
    parameters_ = std::move(parameters);
    predicates_ = std::move(predicates);
    specifications_ = std::move(specifications);
    record_ = std::move(record);
}

platform::Value VKRTestOperation::predicates() const {
    std::lock_guard lock(mutex_);
    return predicates_;
}

platform::Value VKRTestOperation::specifications() const {
    std::lock_guard lock(mutex_);
    return specifications_;
}

std::shared_ptr<VKRResultsObject> VKRTestOperation::dovrelResults() const {
    std::lock_guard lock(mutex_);
    return record_;
}

std::shared_ptr<VKRResultsObject> VKRTestOperation::recordMadeOnFirstUse() {
    // Declared before the lock and so destroyed after it: should this be the last reference, the
    // device is not torn down while the mutex is held.
    auto device = this->device();
    std::lock_guard lock(mutex_);
    // The check and the creation share one lock, so simultaneous first callers get the same
    // record.
    if (!record_) {
        const platform::Value predicates =
            data_["predicates"].isDictionary() ? data_["predicates"] : platform::Value::dictionary();
        record_ = VKRResultsObject::resultsWithSerialNumber(device ? device->serialNumber() : std::nullopt,
                                                            predicates, platform::Value(testID_));
    }
    return record_;
}

void VKRTestOperation::setDovrelResults(std::shared_ptr<VKRResultsObject> record) {
    std::lock_guard lock(mutex_);
    // Setting null makes the next recordMadeOnFirstUse() build a new record.
    record_ = std::move(record);
}

double VKRTestOperation::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

void VKRTestOperation::setProgress(double progress) {
    std::lock_guard lock(mutex_);
    progress_ = progress;
}

platform::Value VKRTestOperation::results() const {
    std::lock_guard lock(mutex_);
    return results_;
}

void VKRTestOperation::setResults(platform::Value results) {
    std::lock_guard lock(mutex_);
    results_ = std::move(results);
}

std::optional<std::string> VKRTestOperation::resultsFilename() const {
    std::lock_guard lock(mutex_);
    return resultsFilename_;
}

void VKRTestOperation::setResultsFilename(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    resultsFilename_ = std::move(path);
}

} // namespace Diagnostics
