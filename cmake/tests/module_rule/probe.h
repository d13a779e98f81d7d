// What the scratch module sees of the platform, for the host to compare with its own view.
#pragma once

struct ModuleProbe {
    const void *mainQueue; // the main queue object
    bool clockIsVirtual;   // whether the clock the module reads is virtual
    double now;            // its wall time, seconds since the reference date
};

// The module's entry, looked up by the host with dlsym. It also queues a block on the main queue
// that adds one to `*ran`.
extern "C" ModuleProbe module_rule_probe(int *ran);
