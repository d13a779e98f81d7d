// The running system's uname fields; a test may set them (Kernel/testing.h).
#pragma once

#include <string>

namespace kernel {

struct SystemInfo {
    std::string machine; // the hardware name
    std::string version; // the kernel version string
};

SystemInfo systemInfo();

} // namespace kernel
