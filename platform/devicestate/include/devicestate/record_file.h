// Property-list dictionary files that several processes read and change: the device's state and
// application records under "/var/db/device/", and the fact lists the device tools edit.
//
// Invariants:
// - Reads go to the file every time. A missing file gives none; a malformed one (unreadable, not a
//   property list, or not a dictionary) gives none too, logged once until it reads well again.
// - A change reads, changes and writes under an flock on the file's folder (one writer per process
//   at a time besides), through an atomic rename: readers see the old file or the whole new one.
// - A change never writes over a malformed file: it is moved aside as "<name>.bad" first.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace devicestate {

inline constexpr const char *kDeviceFolder = "/var/db/device";
inline constexpr const char *kStatePath = "/var/db/device/state.plist";
inline constexpr const char *kApplicationsPath = "/var/db/device/applications.plist";

// The file's dictionary, or none (missing or malformed).
std::optional<platform::Value::Dictionary> read(std::string_view devicePath);

// Runs `change` on the file's dictionary (empty when there is none) and writes the result, all
// under the lock; a change that answers false writes nothing. Answers what was written.
platform::Result<platform::Value::Dictionary>
update(std::string_view devicePath, const std::function<bool(platform::Value::Dictionary &)> &change);

// Sets one key (none: removes it) through update().
platform::Status setValue(std::string_view devicePath, const std::string &key,
                          std::optional<platform::Value> value);

// The value of one key of the file, as it is (callers check its kind).
std::optional<platform::Value> value(std::string_view devicePath, std::string_view key);

} // namespace devicestate
