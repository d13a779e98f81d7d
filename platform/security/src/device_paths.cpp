// Resolution of the layer's device paths through the device root.
#include "device_paths.h"

#include <foundation/device_root.h>

namespace platform::security::detail {

std::filesystem::path hostPath(std::string_view devicePath) {
    auto resolved = device::hostPath(devicePath);
    return resolved.ok() ? std::filesystem::path(*resolved) : std::filesystem::path();
}

} // namespace platform::security::detail
