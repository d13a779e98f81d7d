/*
 * Accepts thread policies without applying them; the CPU cap answers the hooks' capError.
 */
#include "hooks.h"

#include <kernel/thread_policy.h>

namespace kernel {

int setThreadPolicy(int, int) { return 0; }

int proc_setthread_cpupercent(uint8_t, uint32_t) {
    std::lock_guard lock(hooks::hooks().mutex);
    return hooks::hooks().capError;
}

} // namespace kernel
