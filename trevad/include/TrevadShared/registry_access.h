// What the daemon reads and writes of the kernel registry: the boot flag on "IODeviceTree:/options"
// (cleared through "IONVRAM-DELETE-PROPERTY") and the storage controller "QXTBlockStorage" that
// erases trimmed blocks.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace trevad {

inline constexpr const char *kBootFlag = "enable-trevad-dev1";

// Clears the boot flag, logging "nvram is not supported on this system" or the kernel's error.
void clearBootFlag();

// The storage controller's instances (registry handles, released by the caller through
// releaseEntry); none without a matching dictionary.
std::optional<std::vector<uint32_t>> trimControllerInstances();
// 0 or a kernel return.
int setEraseTrimmedData(uint32_t instance);
// "QXTBlockStorage Properties" of the instance in the service plane.
std::optional<platform::Value> trimControllerProperties(uint32_t instance);
void releaseEntry(uint32_t entry);

} // namespace trevad
