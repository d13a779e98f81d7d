// The server edition's version dictionary, beside the system's (process.h).
//
// Invariants: none (no error) when the file is absent; an error when it is there but unreadable or
// no dictionary.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <optional>

namespace platform::process {

inline constexpr const char *kServerVersionPath = "/System/Library/ServerVersion.plist";

Result<std::optional<Value>> serverVersionDictionary();

} // namespace platform::process
