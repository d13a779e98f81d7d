// The host-connection service's test controls, set on its hooks (see Brevock/testing.h).
#include <Brevock/testing.h>

#include "hooks.h"

#include <testing/seams.h>

namespace Brevock::testkit {

void reset() { setNoSocket(false); }

bool registerSeams() { return testing_support::seams::registerReset("Brevock", &reset); }

void setNoSocket(bool on) { detail::hooks().noSocket = on; }

} // namespace Brevock::testkit
