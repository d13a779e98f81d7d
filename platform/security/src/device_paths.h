// Device paths this layer uses, resolved under the device root.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform::security::detail {

inline constexpr std::string_view kAnchorsFolder = "/Library/Security/Anchors/";
inline constexpr std::string_view kTrustedFolder = "/Library/Security/Trusted/";
inline constexpr std::string_view kDistrustedFolder = "/Library/Security/Distrusted/";
inline constexpr std::string_view kKeychainFolder = "/var/db/security/";
inline constexpr std::string_view kEntitlementsTable = "/etc/xpc/entitlements.plist";

// The host path of a device path; empty when it cannot be resolved inside the device root.
std::filesystem::path hostPath(std::string_view devicePath);

} // namespace platform::security::detail
