// The toolkit's test seams (see Panelry/testing.h).
#include <Panelry/testing.h>

#include <Panelry/driver.h>

#include <testing/seams.h>

namespace Panelry::testkit {

void reset() { Driver::resetAll(); }

bool registerSeams() { return testing_support::seams::registerReset("Panelry", &reset); }

} // namespace Panelry::testkit
