// Host paths of the device paths this library uses ("/run/xpc", "/etc/xpc/...", "/var/db/xpc").
#pragma once

#include <foundation/result.h>

#include <string>
#include <string_view>

namespace platform::xpc::detail {

// The host path of an absolute device path under the device root; empty when it would leave the root
// (so opening it fails).
std::string hostPath(std::string_view devicePath);

} // namespace platform::xpc::detail
