// The assertion handler's seam (foundation_testing): failures recorded without aborting for the rest
// of the test. reset() turns it off and clears the record; including this header registers it.
#pragma once

namespace platform::assertion::testkit {

void recordOnly();
void reset();

bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace platform::assertion::testkit
