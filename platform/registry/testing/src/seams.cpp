// The registry's test seams, set on its testing hooks (see registry/testing.h).
#include <registry/testing.h>

#include "testing_hooks.h"

#include <testing/seams.h>

namespace registry::testkit {

// Sets and clears the read failures that the registry's testing hooks hold, changing the sets and
// the `any` flag together under the hooks' mutex. Rebuilding goes through reload.
void reset() {
    detail::TestingHooks &t = detail::testingHooks();
    {
        std::lock_guard lock(t.mutex);
        t.failedProperties.clear();
        t.failedPropertySets.clear();
        t.any = false;
    }
    // Outside the block, so the hooks' mutex is free again before the sources are read and the old
    // tree's entries are notified.
    reload();
}

bool registerSeams() { return testing_support::seams::registerReset("registry", &reset); }

void failProperty(std::string className, std::string key) {
    detail::TestingHooks &t = detail::testingHooks();
    std::lock_guard lock(t.mutex);
    t.failedProperties.emplace(std::move(className), std::move(key));
    t.any = true;
}

void failProperties(std::string className) {
    detail::TestingHooks &t = detail::testingHooks();
    std::lock_guard lock(t.mutex);
    t.failedPropertySets.insert(std::move(className));
    t.any = true;
}

void invalidateIterators() { reload(); }

size_t openHandles() { return openHandleCount(); }

} // namespace registry::testkit
