// Name resolution done by the layer itself (libcurl gets the address), so a missing name and a
// resolver failure come out as different codes, and tests can map names without touching DNS.
#pragma once

#include <foundation/result.h>

#include <string>

namespace platform::net::detail {

// A numeric address for `host` (IPv6 without brackets), or -1003 / -1006 / -1009.
Result<std::string> resolveHost(const std::string &host, const std::string &url);
// "localhost", 127.0.0.0/8 and ::1: the only hosts plain http may reach.
bool isLoopbackHost(const std::string &host);

} // namespace platform::net::detail
