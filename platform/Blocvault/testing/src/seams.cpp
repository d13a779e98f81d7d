/*
 * Switches refused registrations through one shared atomic flag and registers a reset that clears
 * it.
 */
#include <Blocvault/testing.h>

#include "hooks.h"

#include <testing/seams.h>

namespace blocvault::testkit {

void reset() { refuseRegistrations(false); }
void refuseRegistrations(bool refuse) { detail::refuseRegistration = refuse; }
bool registerSeams() { return testing_support::seams::registerReset("Blocvault", &reset); }

} // namespace blocvault::testkit
