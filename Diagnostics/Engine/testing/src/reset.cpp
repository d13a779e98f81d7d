/*
 * Registers a reset of the shared stub control, so rules set by one test can be cleared before
 * another.
 */
#include <DiagnosticsEngine/testing.h>

#include <VKRStubTestControl.h>

#include <testing/seams.h>

namespace Diagnostics::engine_testing {

void reset() { VKRStubTestControl::shared().reset(); }

bool registerSeams() {
    // The static makes registration happen once, even if registerSeams() is called again after the
    // header's initializer.
    static const bool registered = testing_support::seams::registerReset("diagnostics-engine", &reset);
    return registered;
}

} // namespace Diagnostics::engine_testing
