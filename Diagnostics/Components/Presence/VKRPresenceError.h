// The checks' error slots: an error is stored once per slot; a second one for a filled slot is logged
// instead of replacing the first.
#pragma once

#include <foundation/error.h>

#include <optional>
#include <string>

namespace Diagnostics {

inline constexpr const char *kVKRPresenceErrorDomain = "VKRErrorDomain";

using VKRErrorSlot = std::optional<platform::Error>;

// False when there was no slot to store into.
bool VKRStoreError(VKRErrorSlot *slot, int64_t code, const std::string &description);

} // namespace Diagnostics
