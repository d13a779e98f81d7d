// Test seams of the cloud-documents framework (library Driftvault_testing; programs never link it):
// the account scenario written into the test's device root, and the record cleared.
//
// Invariants: reset() clears the record and its observer; including this header registers it once
// with the test environment.
#pragma once

#include <foundation/value.h>

namespace Driftvault::testkit {

void reset();
// Writes "/var/db/driftvault/account.plist" of the current device root.
void writeAccountScenario(const platform::Value &scenario);
platform::Value readAccountScenario();

bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace Driftvault::testkit
