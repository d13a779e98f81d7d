/*
 * Answers with the SystemInfo set in the hooks, or else builds one from uname, as in "Linux
 * Version 6.1.0: #1 SMP".
 */
#include "hooks.h"

#include <kernel/system_info.h>

#include <sys/utsname.h>

namespace kernel {

SystemInfo systemInfo() {
    {
        std::lock_guard lock(hooks::hooks().mutex);
        if (hooks::hooks().systemInfo)
            return *hooks::hooks().systemInfo;
    }
    utsname names{};
    // On failure the texts stay empty and both flags are set.
    if (::uname(&names) != 0)
        return {{}, {}, true, true};
    return {names.machine, std::string(names.sysname) + " Version " + names.release + ": " + names.version};
}

} // namespace kernel
