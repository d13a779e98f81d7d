// The device side of the protected data volume, for the boot simulator and tests: files seeded into
// the model, failures of a call or a file, the model read back, and the low-disk events fired.
#pragma once

#include <datavolume/protected_volume.h>

#include <foundation/result.h>

#include <functional>
#include <optional>
#include <vector>

namespace datavolume::control {

// Replaces the model with these files (kept in file-identifier order) and flags.
platform::Status seedProtectedVolume(const std::vector<ProtectedVolumeFile> &files, uint32_t flags = 0);
// `count` files of each class given, identifiers from `firstID` on, key version 0.
std::vector<ProtectedVolumeFile> protectedFilesOfClasses(uint32_t firstID, uint32_t perClass,
                                                         std::vector<int> classes = {1, 2, 3});
std::vector<ProtectedVolumeFile> protectedVolumeFiles();
std::optional<ProtectedVolumeFile> protectedVolumeFile(uint32_t fileID);
platform::Status updateProtectedVolumeFile(uint32_t fileID,
                                           const std::function<void(ProtectedVolumeFile &)> &change);
uint32_t protectedVolumeFlags();
platform::Status setProtectedVolumeFlags(uint32_t flags);

// The next `count` calls of that kind after `skip` answer `error` (count 0 stops it).
platform::Status failVolumeCall(VolumeCall call, int error, uint32_t count = 1, uint32_t skip = 0);
// Calls made of each kind.
uint32_t volumeCallCount(VolumeCall call);
// Handles open now in the model (every process).
uint32_t openVolumeHandles();

// Fires the low-disk events of `mask` to every process that registered for them.
platform::Status fireLowDisk(uint32_t mask = kVolumeLowDiskEvent);

} // namespace datavolume::control
