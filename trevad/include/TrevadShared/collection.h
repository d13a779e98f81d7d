// The mount-time collection of the file identifiers to roll (file keys, then migrated content and
// content to rewrap), into the chunk folders, with the status's records and fields.
#pragma once

#include <TrevadShared/status_store.h>

#include <foundation/result.h>

namespace trevad {

// Collects one class of `type` into the folder's chunks: the class total, or the listing's error
// (EINTR is retried).
platform::Result<uint64_t> collectClass(StatusStore &status, int type, int folderFd, uint32_t selection);

// Step 5 of the mount-time run. An error (a listing that failed) ends the run with status 1; bit 5
// then stays set for the next boot.
platform::Status mountTimeCollection(StatusStore &status);

} // namespace trevad
