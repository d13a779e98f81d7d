/*
 * Sets up the engine's log once and hands out the same reference on every later call, whichever
 * function runs first.
 */
#include "VKRLogging.h"

#include <dispatch/once.h>

namespace Diagnostics {

void VKRLoggingInit() {
    static platform::Once once;
    once.call([] { (void)VKRLog(); });
}

Helmkit::Log &VKRLog() {
    static Helmkit::Log &log =
        Helmkit::registerCustomLog(kVKRLogName, kVKRDefaultsDomain, kVKRLogLevelKey, 0);
    return log;
}

} // namespace Diagnostics
