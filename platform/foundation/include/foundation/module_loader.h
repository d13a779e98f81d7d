// Loading a plug-in module from its device path and finding its entry by name, for hosts of
// plug-ins. A module stays loaded for the life of the process; loading one path again answers the
// handle of the first load.
#pragma once

#include <foundation/result.h>

#include <string>

namespace platform::modules {

// The address of `symbol` in the module at `devicePath`; an Error (QOBGeneralErrorDomain) naming the
// path when the module cannot be loaded or lacks the symbol.
Result<void *> entryOfModule(const std::string &devicePath, const std::string &symbol);

} // namespace platform::modules
