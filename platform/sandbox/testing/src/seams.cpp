// The reset of the seams of the sandbox stand-in (see sandbox/testing.h).
#include <sandbox/testing.h>

#include <sandbox/sandbox.h>

#include <testing/seams.h>

namespace platform::sandbox::testkit {

void reset() { clearTestRules(); }

bool registerSeams() { return testing_support::seams::registerReset("sandbox", &reset); }

} // namespace platform::sandbox::testkit
