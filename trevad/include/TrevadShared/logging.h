// The key-rolling log files: one current file per log name in "/var/logs/Faultledger/<name>",
// reached through the link "<name>.asl", rotated past 5,242,880 bytes and compressed with bzip2 in
// the background. Every message is written on the one logging queue, one record a line.
//
// Invariants: a record is "<time> <level> <text>", line breaks in the text followed by a tab; a file
// is appended to only when it is a regular file opened without following a link; the link is only
// followed to a name in the log folder.
#pragma once

#include <dispatch/queue.h>
#include <foundation/format.h>

#include <string>
#include <string_view>

namespace trevad {

inline constexpr int kLogError = 3;
inline constexpr int kLogNotice = 5;
inline constexpr int kLogDebug = 7;
inline constexpr uint64_t kLogRotationBytes = 5242880;
inline constexpr const char *kLogFolderRoot = "/var/logs/Faultledger";

// Sets the identifier (also the settings' domain) and reads "LogLevel" and "LogFile".
void initialize_logging(std::string identifier);
int TVDCurrentLogLevel();
bool TVDDebugLoggingEnabled();
platform::QueueRef TVDGetLoggingQueue();
// Writes one message at `level` (already judged against the level), waiting until it is written.
void TVDWriteLogMessage(int level, std::string message);
// The folder of the current log files.
std::string TVDLogFolder();
// Waits for the background compressions started so far (tests, the benchmark).
void TVDWaitForCompressions();

template <typename... Args> void _TVDLog(int level, std::string_view format, const Args &...args) {
    if (level <= TVDCurrentLogLevel())
        TVDWriteLogMessage(level, platform::format(format, args...));
}

} // namespace trevad
