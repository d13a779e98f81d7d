/*
 * Sets or clears, under the hooks' mutex, the list that sharedCaches() prefers to the file.
 */
#include "hooks.h"

#include <Addrlore/testing.h>

namespace Addrlore::testkit {

void setSharedCaches(std::optional<std::vector<SharedCache>> caches) {
    std::lock_guard lock(hooks::mutex());
    hooks::caches() = std::move(caches);
}

void reset() { setSharedCaches(std::nullopt); }

} // namespace Addrlore::testkit
