// Fact files: the property lists under the device root that hold what the device knows of itself
// (device properties, the power source, the carrier, the device state), which services read on every
// call and tests and tools edit.
//
// Invariants:
// - Reading never fails the caller: a missing file gives none; one that is no property list, or
//   whose root is no dictionary, gives none and is logged once (again only after it was readable in
//   between). The values inside pass as they are, whatever their kind.
// - An edit reads, changes and writes the file under the lock of its folder that every editor of
//   the device's record files takes (`devicestate`), and writes it atomically, so two editors never
//   lose each other's change and a reader sees the old file or the new one. An edit of a malformed
//   file starts from an empty one and keeps what was there as "<name>.bad".
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <optional>
#include <string_view>

namespace Tessivo {

std::optional<platform::Value::Dictionary> readFactFile(std::string_view devicePath);

// `change` gets the file's entries (empty when it is missing or unreadable) and edits them in place.
platform::Status editFactFile(std::string_view devicePath,
                              const std::function<void(platform::Value::Dictionary &)> &change);

// Replaces the file with bytes that are no property list (tests and tools make a file malformed).
platform::Status writeMalformedFactFile(std::string_view devicePath);
platform::Status removeFactFile(std::string_view devicePath);

} // namespace Tessivo
