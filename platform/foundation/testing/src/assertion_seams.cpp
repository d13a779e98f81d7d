// The assertion handler's seam (see foundation/assertion_testing.h).
#include <foundation/assertion_testing.h>

#include "assertion_hooks.h"

#include <testing/seams.h>

namespace platform::assertion::testkit {

void recordOnly() { detail::setRecordOnly(true); }

// Ends record-only mode and then empties the record, so neither the mode nor failures recorded in
// one test carry over into the next.
void reset() {
    detail::setRecordOnly(false);
    detail::clearRecord();
}

bool registerSeams() { return testing_support::seams::registerReset("foundation.assertion", &reset); }

} // namespace platform::assertion::testkit
