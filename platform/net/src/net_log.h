// The layer's logger. Records hold method, URL without its query, status and error code only:
// never headers or bodies, which carry tickets and cookies.
#pragma once

#include <foundation/logger.h>

namespace platform::net::detail {

inline const Logger &netLog() {
    static const Logger *logger = new Logger("net", "URLSession");
    return *logger;
}

} // namespace platform::net::detail
