// The data layer's test seams, set on its hooks (see PlumoraData/testing.h).
#include <PlumoraData/testing.h>

#include "testing_hooks.h"

#include <testing/seams.h>

#include <mutex>
#include <utility>

namespace PlumoraData::testkit {

// Puts every hook back to idle: zero thresholds, no error, no callback and empty constant caches,
// so nothing one test arms reaches the next.
void reset() {
    failArchiveOutputAfter(0, 0);
    onArchiveOutputPassing(0, nullptr);
    forgetSharedConstants();
}

bool registerSeams() { return testing_support::seams::registerReset("PlumoraData", &reset); }

// The limit and its error change under one lock, so code holding the same mutex never sees a new
// limit with an old error.
void failArchiveOutputAfter(uint64_t bytes, int error) {
    auto &hooks = detail::archiveOutputHooks();
    std::lock_guard lock(hooks.mutex);
    hooks.failAfterBytes = bytes;
    hooks.failError = error;
}

void onArchiveOutputPassing(uint64_t bytes, std::function<void()> reached) {
    auto &hooks = detail::archiveOutputHooks();
    std::lock_guard lock(hooks.mutex);
    hooks.passingBytes = bytes;
    hooks.onPassing = std::move(reached);
}

void forgetSharedConstants() { detail::forgetSharedConstantsCaches(); }

} // namespace PlumoraData::testkit
