// PLATFORM_SECURITY_TRY_STATUS(expr): returns a failed status from the enclosing function, so status
// paths cost one line as Result paths do with PLATFORM_TRY.
#pragma once

#include <security/status.h>

#define PLATFORM_SECURITY_TRY_STATUS(expr)                                                                   \
    do {                                                                                                     \
        ::platform::security::SecurityStatus platform_security_status_ = (expr);                             \
        if (platform_security_status_ != ::platform::security::kStatusSuccess)                               \
            return platform_security_status_;                                                                \
    } while (0)
