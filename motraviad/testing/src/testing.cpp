// The reset of the daemon's process-wide state.
#include <motraviad/testing.h>

#include "availability_state.h"

#include <testing/seams.h>

namespace motraviad::testkit {

void reset() { availability::reset(); }

bool registerSeams() {
    static const bool registered = [] {
        testing_support::seams::registerReset("motraviad", &reset);
        return true;
    }();
    return registered;
}

} // namespace motraviad::testkit
