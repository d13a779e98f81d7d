#include "VKRRecordTest.h"

#include <VKRDevice.h>

namespace Diagnostics {

std::shared_ptr<VKRResultsObject> VKRRecordTest::dovrelResults() {
    std::lock_guard lock(mutex_);
    if (!record_) {
        platform::Value inputs = this->inputs();
        platform::Value predicates =
            inputs["predicates"].isDictionary() ? inputs["predicates"] : platform::Value::dictionary();
        auto device = this->device();
        record_ = VKRResultsObject::resultsWithSerialNumber(device ? device->serialNumber() : std::nullopt,
                                                            predicates, platform::Value(testID()));
    }
    return record_;
}

void VKRRecordTest::setDovrelResults(std::shared_ptr<VKRResultsObject> record) {
    std::lock_guard lock(mutex_);
    record_ = std::move(record);
}

platform::Value VKRRecordTest::predicates() {
    platform::Value predicates = dovrelResults()->predicates();
    return predicates.isDictionary() ? predicates : platform::Value::dictionary();
}

platform::Value VKRRecordTest::parameters() const { return inputs()["parameters"]; }

void VKRRecordTest::main() {
    run();
    setResults(dovrelResults()->dictionary());
    setProgress(100);
    finish();
}

} // namespace Diagnostics
