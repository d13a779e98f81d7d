// The framework's test seams (see Driftvault/testing.h).
#include <Driftvault/testing.h>

#include <Driftvault/account.h>

#include "hooks.h"
#include "scenario.h"

#include <testing/seams.h>

namespace Driftvault::testkit {

void reset() { detail::clearRecord(); }

bool registerSeams() { return testing_support::seams::registerReset("Driftvault", &reset); }

void writeAccountScenario(const platform::Value &scenario) {
    detail::writeScenario(kAccountScenarioPath, scenario);
}

platform::Value readAccountScenario() { return detail::readScenario(kAccountScenarioPath); }

} // namespace Driftvault::testkit
