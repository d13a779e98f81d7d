// Seams of the protected data volume: the step hook, removed when a test ends.
#include <datavolume/protected_volume_testing.h>

#include "volume_model.h"

#include <testing/seams.h>

namespace datavolume::testkit {

namespace {

const bool kVolumeSeamsRegistered =
    testing_support::seams::registerReset("datavolume-protected", [] { detail::setStepHook(nullptr); });

} // namespace

void setKeyRollStepHook(std::function<void(uint32_t, int64_t)> hook) {
    (void)kVolumeSeamsRegistered;
    detail::setStepHook(std::move(hook));
}

} // namespace datavolume::testkit
