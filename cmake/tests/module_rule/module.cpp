// A scratch module: it reads the platform's clock and uses the main queue as any plug-in would.
#include "probe.h"

#include <dispatch/queue.h>
#include <foundation/clock.h>

extern "C" ModuleProbe module_rule_probe(int *ran) {
    platform::Queue::main()->async([ran] { ++*ran; });
    return ModuleProbe{platform::Queue::main().get(), platform::Clock::isVirtual(),
                       platform::Clock::now().secondsSinceReferenceDate};
}
