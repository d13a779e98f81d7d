// Test seams of the accessibility runtime (library axruntime_testing; programs never link it):
// reset() forgets every host class, category, function, bundle record, once-token, pass report and
// load handler, and registers the kit again, as a fresh process has it.
//
// Invariants: including this header registers reset() once with the test environment
// (testing/seams.h), so every DeviceEnvironment ends by resetting the runtime and no fixture lists it.
#pragma once

namespace axrt::testkit {

void reset();

bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace axrt::testkit
