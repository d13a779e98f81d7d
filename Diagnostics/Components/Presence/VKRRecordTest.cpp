/*
 * Wraps a subclass's run() as a complete operation: run() must come first, because the results are
 * the record's dictionary as it stands afterwards, and progress and finish follow.
 */
#include "VKRRecordTest.h"

#include <VKRDevice.h>

namespace Diagnostics {

std::shared_ptr<VKRResultsObject> VKRRecordTest::dovrelResults() { return recordMadeOnFirstUse(); }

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
