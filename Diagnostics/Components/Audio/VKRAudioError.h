// The audio quality test's coded errors: domain "VKRAudioQualityErrorDomain", the code says what
// failed. An error slot is the caller's; a later failure overwrites it.
#pragma once

#include <foundation/error.h>

#include <optional>

namespace Diagnostics {

inline constexpr const char *kVKRAudioQualityErrorDomain = "VKRAudioQualityErrorDomain";
using VKRErrorSlot = std::optional<platform::Error>;

// Stores a new error with `code` in the slot and answers true; no slot: stores nothing, false.
bool VKRSetAudioErrorCode(int code, VKRErrorSlot *slot);
int VKRAudioErrorCode(const VKRErrorSlot &slot, int otherwise);

} // namespace Diagnostics
