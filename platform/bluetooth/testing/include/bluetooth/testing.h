// Test seams of the Bluetooth session service (library bluetooth_testing; programs never link it):
// the attached event delayed on the virtual clock or withheld, attaching refused with a code, every
// session failed with a code, deletions of paired devices failing or seen.
//
// Invariants: reset() turns every seam off and forgets the deletions seen; registered with the test
// environment when this header is included.
#pragma once

#include <foundation/clock.h>

#include <string>
#include <vector>

namespace bluetooth::testkit {

void reset();
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

void delaySession(platform::Duration delay);
void withholdSession(bool withhold);
// Attaching answers `code` (0: attaches again).
void failAttach(int code);
// Every attached session gets a failure event with `code`, handled on its queue before this returns
// (never call it from a session's queue).
void failSessions(int code);
void failDeletes(bool fail);
// Addresses of the paired devices deleted, oldest first.
std::vector<std::string> deletions();

} // namespace bluetooth::testkit
