// The daemon's files under "/var/db/trevad": the folder is the daemon's own (0700), each file 0600,
// made exclusively or atomically and never opened through a link.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <string>

namespace trevad {

inline constexpr const char *kTrevadFolder = "/var/db/trevad";
inline constexpr const char *kStatusFileName = "statusfile";
inline constexpr const char *kStatusFile = "/var/db/trevad/statusfile";
inline constexpr const char *kWorkFileName = "working";
inline constexpr const char *kWorkFile = "/var/db/trevad/working";
inline constexpr const char *kRollingMarkerName = "rolling";
inline constexpr const char *kGenFileName = "genfile";
inline constexpr const char *kDataVolume = "/private/var";

// The folder's descriptor (O_DIRECTORY | O_NOFOLLOW), made 0700 when `create`; a folder of ours with
// another mode is reset to 0700. EPERM-like errors for a link or a folder of another owner.
platform::Result<int> openTrevadFolder(bool create);
// A folder below it, the same way (a chunk folder).
platform::Result<int> openPrivateSubfolder(int parentFd, const std::string &name, bool create);
// Whether the folder is refused (a link, not a folder, or another owner's): the run must stop.
bool trevadFolderRefused(std::string *why);

// Files in the folder by name.
bool privateFileExists(const std::string &name);
// Made 0600 exclusively; an existing regular file of ours is kept (truncated when `truncate`).
platform::Status createPrivateFile(const std::string &name);
// The bytes of a regular file of ours; a link or another's file is unreadable (EACCES).
platform::Result<platform::Data> readPrivateFile(const std::string &name);
// A temporary made exclusively, synced, renamed over the name.
platform::Status writePrivateFileAtomically(const std::string &name, const platform::Data &bytes);
platform::Status renamePrivateFile(const std::string &from, const std::string &to);
platform::Status removePrivateFile(const std::string &name);
// The status-change time of a file of ours (seconds since 1970).
platform::Result<double> privateFileChangeTime(const std::string &name);

} // namespace trevad
