// The running system's uname fields; a test may set them (Kernel/testing.h).
#pragma once

#include <string>

namespace kernel {

struct SystemInfo {
    std::string machine; // the hardware name
    std::string version; // the kernel version string
    // The queries that failed (hw.machine, kern.version); their texts are then empty.
    bool machineFailed = false, versionFailed = false;
};

SystemInfo systemInfo();

} // namespace kernel
