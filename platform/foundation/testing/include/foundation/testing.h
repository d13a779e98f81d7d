// Test seams of the foundation's runtime (library foundation_testing; programs never link it): reset() turns
// off every seam the library's own header offers tests (the test volumes, their resolve failures, and the
// file coordinator's promises).
//
// Invariants: including this header registers reset() once with the test environment
// (testing/seams.h), so every DeviceEnvironment ends with it and no fixture lists it.
#pragma once

namespace platform::testkit {

void reset();

// Registers reset(); answers true. Called from every file that includes this header.
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace platform::testkit
