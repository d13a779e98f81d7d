// The seams, set on the library's query hold.
#include <Tessivo/testing.h>

#include "query_hold.h"

#include <testing/seams.h>

namespace Tessivo::testkit {

void reset() { detail::releaseHold(); }

namespace {
const bool kRegistered = testing_support::seams::registerReset("Tessivo", &reset);
} // namespace

void holdNextQuery() {
    (void)kRegistered;
    detail::armHold();
}

void releaseHeldQuery() { detail::releaseHold(); }

bool queryHeld() { return detail::queryHeld(); }

} // namespace Tessivo::testkit
