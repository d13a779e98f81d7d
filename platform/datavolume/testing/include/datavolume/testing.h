// Test seams of the data volume (library datavolume_testing; programs never link it): the figures
// that stand in for the volume (written to the device root, so programs a test starts read them
// too), the device's lock state, and held information requests.
//
// Invariants: reset() removes the protection gate and the lock-state provider (the key bag answers
// again); it is registered with the test environment, so every test starts with neither (the
// figures go with the test's root).
#pragma once

#include <datavolume/protection.h>

#include <foundation/clock.h>
#include <foundation/result.h>
#include <foundation/value.h>

namespace datavolume::testkit {

void reset();

// Writes the figures file (statistics.h gives its keys); removeFigures() deletes it.
platform::Status writeFigures(const platform::Value &figures);
platform::Status removeFigures();

// The lock state every judgement of this process reads from now on, in place of the key bag's.
void setLockState(int lockState, bool unlockedSinceBoot);

// Requests of this process held until interrupted, and a wait (without moving time) for `n` of them.
int heldRequests();
bool waitForHeldRequests(int n, platform::Duration timeout = platform::kForever);

} // namespace datavolume::testkit
