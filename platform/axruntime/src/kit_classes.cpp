// The kit: Panelry's classes under their runtime names.
#include "builtin_classes.h"

namespace axrt {

void registerKit(Runtime &runtime) { (void)runtime; }

} // namespace axrt
