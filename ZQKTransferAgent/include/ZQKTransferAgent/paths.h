// Paths as the agent takes them from a caller: links resolved inside the device root and the path
// standardised, so what is checked is what is opened.
#pragma once

#include <foundation/result.h>

#include <string>
#include <string_view>

namespace zqkagent {

// The device path an existing file resolves to (links followed, never out of the root).
platform::Result<std::string> resolvedDevicePath(std::string_view path);
// A path whose last component need not exist: its folder resolved, the last component kept.
platform::Result<std::string> resolvedTargetPath(std::string_view path);

} // namespace zqkagent
