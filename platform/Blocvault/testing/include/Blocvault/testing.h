// Test seams of the media-transfer client (library Blocvault_testing; programs never link it): every
// registration refused, whatever the files are.
//
// Invariants: reset() turns every seam off; including this header registers it once with the test
// environment (testing/seams.h), so every DeviceEnvironment ends with it and no fixture lists it.
#pragma once

namespace blocvault::testkit {

void reset();
void refuseRegistrations(bool refuse);

bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace blocvault::testkit
