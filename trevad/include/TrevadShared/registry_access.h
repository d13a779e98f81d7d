// What the daemon reads and writes of the kernel registry: the boot flag on "IODeviceTree:/options"
// (cleared through "IONVRAM-DELETE-PROPERTY") and the storage controller "QXTBlockStorage" that
// erases trimmed blocks.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string>
#include <vector>

namespace trevad {

inline constexpr const char *kBootFlag = "enable-trevad-dev1";

// Clears the boot flag, logging "nvram is not supported on this system" or the kernel's error.
void clearBootFlag();

// The storage controller's instances, by registry entry.
struct TrimController {
    // None without a matching dictionary (the class is unknown).
    static std::optional<std::vector<std::string>> instances();
    // 0 or a kernel return.
    static int setEraseTrimmedData(const std::string &instance);
    // "QXTBlockStorage Properties" of the instance in the service plane.
    static std::optional<platform::Value> properties(const std::string &instance);
};

} // namespace trevad
