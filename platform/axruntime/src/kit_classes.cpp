// The kit: Panelry's classes under their runtime names (axrt/KitNames.h), each area's natives in a
// file of its own.
#include "builtin_classes.h"
#include "kit_internal.h"

namespace axrt {

void registerKit(Runtime &runtime) {
    clearKitClasses();
    registerObjectAccessibility(runtime);
    registerViewClasses(runtime);
    registerControllerClasses(runtime);
    registerLayerClasses(runtime);
    registerCoderClasses(runtime);
}

} // namespace axrt
