// Test seams of the sandbox stand-in (library sandbox_testing; programs never link it): reset() turns off
// every seam the library's own header offers tests (its rules, read extensions and the failing issue).
//
// Invariants: including this header registers reset() once with the test environment
// (testing/seams.h), so every DeviceEnvironment ends with it and no fixture lists it.
#pragma once

namespace platform::sandbox::testkit {

void reset();

// Registers reset(); answers true. Called from every file that includes this header.
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace platform::sandbox::testkit
