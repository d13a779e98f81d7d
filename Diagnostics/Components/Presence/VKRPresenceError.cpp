/*
 * Builds an error in the checks' shared domain and keeps the first one per slot, so the earliest
 * failure decides the status.
 */
#include "VKRPresenceError.h"

#include <VKRLogging.h>

namespace Diagnostics {

bool VKRStoreError(VKRErrorSlot *slot, int64_t code, const std::string &description) {
    if (!slot)
        return false;
    auto error = description.empty() ? platform::Error(kVKRPresenceErrorDomain, code)
                                     : platform::Error::make(kVKRPresenceErrorDomain, code, description);
    // True here means only that a slot was given, not that this error was stored.
    if (*slot) {
        VKRLogf(kVKRLogError, "%@", error);
        return true;
    }
    *slot = std::move(error);
    return true;
}

} // namespace Diagnostics
