// Service names and where their sockets live. A valid name matches [A-Za-z0-9._-]{1,100} and does not
// start with ".", so no name can leave "<root>/run/xpc".
#pragma once

#include <foundation/result.h>

#include <string>
#include <string_view>

namespace platform::xpc {

inline constexpr size_t kMaximumNameLength = 100;

bool isValidServiceName(std::string_view name);

// The host folder that holds the service sockets: "<device root>/run/xpc", created on demand.
Result<std::string> serviceDirectory();

} // namespace platform::xpc
