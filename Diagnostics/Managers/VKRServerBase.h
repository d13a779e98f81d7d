// Which diagnostics server a request goes to: the preference "Server" picks an environment, whose
// host is a build setting; 5 takes "CustomServerURL" whole. Every base ends in "/", and endpoints
// are appended to it as one more path component.
//
// Invariants:
// - "Server" absent, unreadable, 0 or any value from 7 upward is production; 5 without
//   "CustomServerURL" is production too.
// - A custom base counts only as an absolute http or https URL with a host and no user
//   information; anything else is the URL error -1000 and nothing may be sent.
// - Plain-http environments (1, 2, 3, 6) and plain custom bases are left to the URL-loading
//   system's cleartext rule (loopback only, else -1022 before any connection).
#pragma once

#include <foundation/result.h>
#include <foundation/url.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Diagnostics {

enum VKRServerEnvironment : uint64_t {
    kVKRServerProduction = 0,
    kVKRServerUAT = 1,
    kVKRServerIT = 2,
    kVKRServerQA = 3,
    kVKRServerDevelopment = 4,
    kVKRServerCustom = 5,
    kVKRServerUT = 6,
};

inline constexpr const char *kVKRServerKey = "Server";
inline constexpr const char *kVKRCustomServerURLKey = "CustomServerURL";

inline constexpr const char *kVKRVelomarBasePath = "/velomar/v1.01/";
inline constexpr const char *kVKRDevelopmentBasePath = "/r2-rqt/services/devices/v1/";

// The host names of the fixed environments (build settings).
struct VKRServerHosts {
    std::string production, uat, it, qa, development, ut;
    static const VKRServerHosts &configured();
};

// "Server" as an unsigned integer (0 when absent or unreadable).
uint64_t VKRServerSelection(const std::optional<platform::Value> &server);

// The base for the two preference values as stored (absent: none).
platform::Result<platform::URL> VKRServerBaseURL(const std::optional<platform::Value> &server,
                                                 const std::optional<platform::Value> &customServerURL,
                                                 const VKRServerHosts &hosts = VKRServerHosts::configured());

} // namespace Diagnostics
