// The framework's test seams (see Driftvault/testing.h).
#include <Driftvault/testing.h>

#include <Driftvault/account.h>
#include <Driftvault/shares.h>

#include "hooks.h"
#include "scenario.h"

#include <testing/seams.h>

namespace Driftvault::testkit {

// Lets tests write and read the scenario files, hold completions and return the framework to a
// neutral state. The reset is registered with the test environment and both frees held operations
// and empties the record.
void reset() {
    detail::setCompletionsHeld(false);
    detail::clearRecord();
}

bool registerSeams() { return testing_support::seams::registerReset("Driftvault", &reset); }

void writeAccountScenario(const platform::Value &scenario) {
    detail::writeScenario(kAccountScenarioPath, scenario);
}

platform::Value readAccountScenario() { return detail::readScenario(kAccountScenarioPath); }

void setShareScenario(const std::string &documentPath, const platform::Value &entry) {
    // The document's whole entry is replaced and other documents keep theirs. This does not take
    // the share operations' mutex, so call it while none of them is writing.
    platform::Value all = detail::readScenario(kSharesScenarioPath);
    all.set(documentPath, entry);
    detail::writeScenario(kSharesScenarioPath, all);
}

platform::Value readShareScenario(const std::string &documentPath) {
    platform::Value all = detail::readScenario(kSharesScenarioPath);
    const platform::Value *entry = all.find(documentPath);
    // An unknown document gives a default value here, not an empty dictionary.
    return entry ? *entry : platform::Value();
}

void holdCompletions() { detail::setCompletionsHeld(true); }
void releaseCompletions() { detail::setCompletionsHeld(false); }
int completionsWaiting() { return detail::completionsWaiting(); }

} // namespace Driftvault::testkit
