// Device properties by key ("UniqueDeviceID", ...), as the device's property list under the device
// root holds them.
//
// Invariant: read on every call; a missing or unreadable list, a non-dictionary root or a missing key
// all give none.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string_view>

namespace Tessivo {

inline constexpr const char *kDevicePropertiesPath = "/System/Library/Tessivo/DeviceProperties.plist";
inline constexpr const char *kUniqueDeviceIDKey = "UniqueDeviceID";

std::optional<platform::Value> deviceProperty(std::string_view key);

} // namespace Tessivo
