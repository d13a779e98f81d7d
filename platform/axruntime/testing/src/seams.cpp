// The runtime's test seams (see axrt/testing.h).
#include <axrt/testing.h>

#include <axrt/runtime.h>

#include <Panelry/testing.h>

#include <testing/seams.h>

namespace axrt::testkit {

void reset() { Runtime::shared().reset(); }

bool registerSeams() {
    (void)Panelry::testkit::kSeamsRegistered;
    return testing_support::seams::registerReset("axruntime", &reset);
}

} // namespace axrt::testkit
