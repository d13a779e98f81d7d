// Gantrey's seams for tests (library Gantrey_testing; programs never link it): reset() stops the
// state notifications and takes home-button routing back to the home screen.
//
// Invariants: including this header registers reset() once with the test environment
// (testing/seams.h), so every DeviceEnvironment ends with it and no fixture lists it.
#pragma once

namespace Gantrey::testkit {

void reset();

// Registers reset(); answers true. Called from every file that includes this header.
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace Gantrey::testkit
