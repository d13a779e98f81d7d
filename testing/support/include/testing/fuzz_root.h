// The device root of a whole fuzz run: made on the first call, on a memory file system where there
// is one (inputs write preferences and files with fsync, which would otherwise set the pace), and
// exported as DEVICE_ROOT. Only the folder goes at exit: what a harness builds in it is never taken
// down, because dispatch threads outlive the process's thread-local state then.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// The root's host path; `name` (the target's name) prefixes the folder. Aborts when it cannot be made.
const std::string &fuzzDeviceRoot(std::string_view name);

} // namespace testing_support
