// The seams of hooks.h: one process-wide instance, and the matching of injected keychain statuses.
#include "hooks.h"

#include <security/keychain.h>

namespace platform::security::detail {

// Holds the process-wide hook state and hands out injected failures, using one up per matching
// call. Both take functions lock the mutex for the whole check and count, so two threads cannot
// consume the same injection.
Hooks &hooks() {
    static Hooks instance;
    return instance;
}

namespace {

// An unset filter matches any query; a set one needs the query to hold equal text under the key.
bool filterMatches(const std::optional<std::string> &filter, const Value &query, const char *key) {
    if (!filter)
        return true;
    const Value *v = query.find(key);
    return v && v->isText() && *v->asText() == *filter;
}

} // namespace

std::optional<InjectedKeychainStatus> takeInjectedKeychainStatus(KeychainOperation operation,
                                                                 const Value &query) {
    Hooks &h = hooks();
    std::lock_guard lock(h.mutex);
    // The earliest matching entry wins, so the order of injection matters.
    for (auto it = h.keychainStatuses.begin(); it != h.keychainStatuses.end(); ++it) {
        if (it->operation != operation || !filterMatches(it->itemClass, query, keychain::kClass) ||
            !filterMatches(it->service, query, keychain::kAttrService) ||
            !filterMatches(it->accessGroup, query, keychain::kAttrAccessGroup))
            continue;
        // Copied before the count drops, because erase destroys the entry. With remaining at 2 it
        // serves two queries and goes with the second.
        InjectedKeychainStatus taken = *it;
        if (--it->remaining <= 0)
            h.keychainStatuses.erase(it);
        return taken;
    }
    return std::nullopt;
}

// The status is written just when true is returned.
bool takeCipherFailure(SecurityStatus *status) {
    Hooks &h = hooks();
    std::lock_guard lock(h.mutex);
    if (h.failingCipherCalls <= 0)
        return false;
    --h.failingCipherCalls;
    *status = h.cipherFailureStatus;
    return true;
}

} // namespace platform::security::detail
