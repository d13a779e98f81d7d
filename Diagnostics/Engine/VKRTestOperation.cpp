#include "VKRTestOperation.h"

#include <utility>

namespace Diagnostics {

void VKRTestOperation::setUp(int64_t testID, std::weak_ptr<VKRDevice> device, platform::Value data,
                             std::function<void()> completion) {
    std::lock_guard lock(mutex_);
    testID_ = testID;
    device_ = std::move(device);
    data_ = std::move(data);
    completion_ = std::move(completion);
}

void VKRTestOperation::cancel() {
    cancelled_ = true;
    finish();
}

void VKRTestOperation::finish() {
    if (finished_.exchange(true))
        return;
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex_);
        completion = std::move(completion_);
    }
    if (completion)
        completion();
}

platform::Value VKRTestOperation::inputs() const {
    std::lock_guard lock(mutex_);
    return data_;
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
