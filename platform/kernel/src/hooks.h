// What the kernel library's test seams set (written by kernel_testing, read here).
#pragma once

#include <kernel/stack_snapshot.h>
#include <kernel/system_info.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kernel::hooks {

struct Hooks {
    std::mutex mutex;
    std::shared_ptr<StackSnapshotSource> source;
    std::function<int(int command, void *buffer, size_t size)> memoryStatus; // answers the call
    int capError = 0;
    std::optional<SystemInfo> systemInfo;
};

Hooks &hooks();

} // namespace kernel::hooks

namespace kernel {
// The source "/etc/kernel/snapshot-source.plist" names, made anew.
std::unique_ptr<StackSnapshotSource> configuredSource();
} // namespace kernel

namespace kernel::hooks {} // namespace kernel::hooks
