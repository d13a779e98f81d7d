// Name resolution done by the layer itself (libcurl gets the address), so a missing name and a
// resolver failure come out as different codes, and tests can map names without touching DNS.
#pragma once

#include <foundation/result.h>

#include <optional>
#include <string>

namespace platform::net::detail {

// A numeric address for `host` (IPv6 without brackets), or -1003 / -1006 / -1009.
Result<std::string> resolveHost(const std::string &host, const std::string &url);
// The port a test mapped `host` to (connections to any port of it go there), if any.
std::optional<int> mappedPort(const std::string &host);
// "localhost", 127.0.0.0/8 and ::1: the only hosts plain http may reach.
bool isLoopbackHost(const std::string &host);

} // namespace platform::net::detail
