// Test controls of the host-connection service (library Brevock_testing; programs never link it).
//
// Invariants: reset() turns every control off; including this header registers it once with the
// test environment (testing/seams.h), so every DeviceEnvironment ends with it.
#pragma once

namespace Brevock::testkit {

void reset();

// While on, every connection's socket() answers -1.
void setNoSocket(bool on);

bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace Brevock::testkit
