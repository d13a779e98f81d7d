// Test seams of the thumbnail additions (library GlancerThumbnailing_testing; programs never link it):
// reset() turns off every seam the library's own header offers tests (the failing call and the record of
// removals).
//
// Invariants: including this header registers reset() once with the test environment
// (testing/seams.h), so every DeviceEnvironment ends with it and no fixture lists it.
#pragma once

namespace GlancerThumbnailing::testkit {

void reset();

// Registers reset(); answers true. Called from every file that includes this header.
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace GlancerThumbnailing::testkit
