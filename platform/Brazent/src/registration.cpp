// Registration of the framework's classes: as the library loads, and after every runtime reset
// (tests), so that hosts and bundles find them whichever came first.
#include "classes.h"

#include <Brazent/Brazent.h>

namespace brazent {

void registerClasses(axrt::Runtime &runtime) {
    if (runtime.hasClass(kInterfaceObject))
        return;
    registerInterfaceClasses(runtime);
    registerComplicationClasses(runtime);
}

namespace {

[[maybe_unused]] const bool kRegistered = [] {
    axrt::Runtime &runtime = axrt::Runtime::shared();
    registerClasses(runtime);
    runtime.addResetHook([] { registerClasses(axrt::Runtime::shared()); });
    return true;
}();

} // namespace

} // namespace brazent
