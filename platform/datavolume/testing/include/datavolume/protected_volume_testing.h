// Test seams of the protected data volume (library datavolume_testing): the device side's controls
// (datavolume/protected_volume_control.h) under the test kit's name, and a hook between key-roll
// steps, removed when a test ends.
#pragma once

#include <datavolume/protected_volume_control.h>

#include <functional>

namespace datavolume::testkit {

using namespace datavolume::control;

// Runs in this process after each key-roll step of any file (none: no hook).
void setKeyRollStepHook(std::function<void(uint32_t fileID, int64_t progress)> hook);

} // namespace datavolume::testkit
