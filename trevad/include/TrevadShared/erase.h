// Clearing blocks written under the old keys: the storage controller's trimmed-block erase at mount
// time, and the free-space erase activity, which fills the data volume's free space with zeros down
// to 1 GiB while the device sits locked on its lock screen.
#pragma once

#include <TrevadShared/context.h>

#include <xpc/activity.h>

#include <cstdint>

namespace trevad {

inline constexpr uint64_t kEraseWriteSize = 131072;
inline constexpr uint64_t kFreeSpaceFloor = 1073741824;
inline constexpr const char *kEraseActivity = "com.corvane.trevad.erase";

// The mount-time trim erase.
void trimErase();
// Registers (or replaces) the erase activity; its handler runs on the scheduler's queue.
void registerEraseActivity(TrevadContext &context);
// The handler, given the activity it runs for.
void eraseActivityHandler(TrevadContext &context, const platform::xpc::ActivityRef &activity);
// Bytes to write for a free space: free − 1 GiB, in 128 KiB writes rounded up.
uint64_t eraseWriteCount(uint64_t freeSpace);

} // namespace trevad
