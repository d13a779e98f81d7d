/*
 * Accessors that return references to a mutex and an optional shared-cache list.
 */
#pragma once

#include <Addrlore/shared_caches.h>

#include <mutex>
#include <optional>
#include <vector>

namespace Addrlore::hooks {
std::mutex &mutex();
std::optional<std::vector<SharedCache>> &caches();
} // namespace Addrlore::hooks
