// Test seams of the symbol-lookup stand-in: the caches a test states (reset: the file's again).
#pragma once

#include <Addrlore/shared_caches.h>

#include <testing/seams.h>

#include <optional>
#include <vector>

namespace Addrlore::testkit {

void reset();
void setSharedCaches(std::optional<std::vector<SharedCache>> caches);

inline const bool kSeamsRegistered = testing_support::seams::registerReset("Addrlore", &reset);

} // namespace Addrlore::testkit
