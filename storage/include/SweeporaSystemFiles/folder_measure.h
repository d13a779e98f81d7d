// Measuring a folder: the allocated bytes of everything below a path, by bulk reads of each folder
// (through one 32 KiB buffer) and opens that follow no link, depth first (each folder read whole
// before its sub-folders, which are entered from its descriptor). A file with several links counts
// once (by file identifier); the files list, when asked for, holds every file with one link under
// its path relative to the folder (raw bytes; logs show them escaped).
//
// Invariants: nothing is opened for reading but folders; a link (the measured path itself
// included) counts as itself; the service's own log folder is never measured.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace SweeporaSystemFiles {

// Relative path -> allocated bytes (the log shows it sorted).
using FilesList = std::unordered_map<std::string, uint64_t>;

// The size of everything below `path` (0 and "path is nil" logged without one); fills `files` when
// given.
uint64_t measureFolder(std::optional<std::string_view> path, FilesList *files = nullptr);

// Whether a device path is the service's log folder, which is left alone.
bool isServiceLogFolder(std::string_view devicePath);

} // namespace SweeporaSystemFiles
