// Gantrey's seams (see Gantrey/testing.h).
#include <Gantrey/testing.h>

#include <Gantrey/application_state.h>
#include <Gantrey/home_button.h>

#include <testing/seams.h>

namespace Gantrey::testkit {

// Neither call needs a test to have started or routed anything, so this can run after a test that
// used none of it.
void reset() {
    stopApplicationStateNotifications();
    GNTSetHomeButtonRoutedToApplication(false);
}

bool registerSeams() { return testing_support::seams::registerReset("Gantrey", &reset); }

} // namespace Gantrey::testkit
