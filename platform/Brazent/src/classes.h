// The framework's class groups, registered together by registerClasses.
#pragma once

#include <axrt/runtime.h>

namespace brazent {

void registerInterfaceClasses(axrt::Runtime &runtime);
void registerComplicationClasses(axrt::Runtime &runtime);

} // namespace brazent
