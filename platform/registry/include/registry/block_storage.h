// The storage controller "QXTBlockStorage" as the registry shows it: as many instances as
// "/var/db/registry/qxtblockstorage.plist" says ({"instances": n, "statusScript": [text...],
// "setResult": kernel return}). Setting "Erase Trimmed Data" starts the erase (or answers the
// scripted return); each read of "QXTBlockStorage Properties" is one poll and answers
// {"Erase Trimmed Data Status": the script's next text}, the last text again once it is spent; an
// empty script gives a dictionary without the status.
#pragma once

#include <registry/return_codes.h>

#include <foundation/result.h>

#include <string>
#include <vector>

namespace registry {

inline constexpr const char *kBlockStoragePath = "/var/db/registry/qxtblockstorage.plist";
inline constexpr const char *kBlockStorageClass = "QXTBlockStorage";
inline constexpr const char *kEraseTrimmedDataKey = "Erase Trimmed Data";
inline constexpr const char *kBlockStoragePropertiesKey = "QXTBlockStorage Properties";
inline constexpr const char *kEraseTrimmedDataStatusKey = "Erase Trimmed Data Status";

namespace control {
platform::Status setBlockStorage(int instances, std::vector<std::string> statusScript,
                                 KernReturn setResult = kSuccess);
// Polls answered and erases started so far.
int blockStoragePolls();
int blockStorageErases();
} // namespace control

} // namespace registry
