// The device's shared-resources folder: where the platform keeps what every application of the
// device shares (libraries, preferences and caches outside any container).
#pragma once

#include <string>

namespace Helmkit {

inline constexpr const char *kSharedResourcesDirectory = "/var/mobile";

// The device path of the folder (fixed; not created here).
std::string sharedResourcesDirectory();

} // namespace Helmkit
