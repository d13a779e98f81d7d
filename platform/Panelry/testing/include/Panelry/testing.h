// Test seams of the toolkit (library Panelry_testing; programs never link it): reset() puts the
// toolkit back as a fresh process has it (Driver::resetAll: no windows, no presentations, no
// animations or transitions in flight, an empty event log).
//
// Invariants: including this header registers reset() once with the test environment
// (testing/seams.h), so every DeviceEnvironment ends by resetting the toolkit and no fixture lists
// it.
#pragma once

namespace Panelry::testkit {

void reset();

// Registers reset(); answers true. Called from every file that includes this header, since a test
// may use the toolkit without calling anything else of this library.
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace Panelry::testkit
