/*
 * Plays a test by rule: main() records the start with the shared control, reads the rule for its
 * identifier and finishes at once, after a delay, on release, or not by itself. complete() sets
 * the rule's results, progress and optional result file before it calls finish().
 */
#include "VKRStubTest.h"

#include "VKRStubTestControl.h"

#include <VKRDevice.h>
#include <VKRLogging.h>

#include <dispatch/queue.h>

#include <foundation/files.h>

#include <memory>

namespace Diagnostics {

void VKRStubTest::main() {
    auto &control = VKRStubTestControl::shared();
    auto device = this->device();
    control.recordStart({testID(), className_, device ? device->logSerial() : std::string(), inputs()});
    auto rule = control.ruleFor(testID());
    // Weak, so the delayed block does not keep the test alive; if the test has gone by then, the
    // block does nothing.
    std::weak_ptr<VKRTestOperation> weak = shared_from_this();
    switch (rule.finish) {
    case VKRStubRule::Finish::AtOnce:
        complete();
        break;
    case VKRStubRule::Finish::After:
        platform::Queue::global()->asyncAfter(rule.after, [weak] {
            if (auto test = std::static_pointer_cast<VKRStubTest>(weak.lock()))
                test->complete();
        });
        break;
    case VKRStubRule::Finish::WhenReleased:
        // Polled on the clock, so a release before or after the start both count.
        while (!control.isReleased(testID()) && !isCancelled())
            platform::Clock::sleepFor(std::chrono::milliseconds(100));
        // Cancelling ends the wait too; complete() returns early if the test is already finished.
        complete();
        break;
    case VKRStubRule::Finish::OnlyCancelled:
        break; // cancel() finishes it
    }
}

void VKRStubTest::complete() {
    if (isFinished())
        return;
    // Read again, so a rule changed during the wait decides the results.
    auto rule = VKRStubTestControl::shared().ruleFor(testID());
    setResults(rule.results);
    setProgress(rule.progress);
    if (rule.fileBytes) {
        auto path = std::string(kVKRTempPath) + "/" + std::to_string(testID()) + "-result.bin";
        auto created = platform::files::createPrivateFolder(kVKRTempPath);
        auto written = platform::files::writeAtomically(path, std::string(*rule.fileBytes, 'r'), 0600);
        // A failed write is only logged; the test still finishes, without a results filename.
        if (created.ok() && written.ok())
            setResultsFilename(path);
        else
            VKRLogf(kVKRLogError, "[STUB] Could not write the result file %@", path);
    }
    finish();
}

} // namespace Diagnostics
