// motraviad's seams for tests (library MotraviadTesting; the daemon never links it): reset() makes
// the store's availability be read afresh, as in a new process.
//
// Invariants: including this header registers reset() once with the test environment.
#pragma once

namespace motraviad::testkit {

void reset();
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace motraviad::testkit
