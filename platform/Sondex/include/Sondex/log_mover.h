// The log mover: has the platform's crash-log mover service bring the system's logs from the system
// crash-log folder into the user crash-log folder, so a listing made right after sees them.
//
// The request is {"Extensions": [<file-name extension>...]} ({} for every log); the service answers
// {"Success": true} once the logs are moved.
//
// Invariants: the caller waits at most kSDQLogMoverWait on the platform clock; a refused or failed
// move, an answer other than {"Success": true}, a missing service and a time-out each write a level 4
// line and nothing more, so a listing always goes on. A late answer touches only state it shares with
// the request.
#pragma once

#include <foundation/clock.h>

#include <optional>
#include <string>
#include <vector>

inline constexpr const char *SDQCrashMoverServiceName = "com.corvane.crash_mover";
inline constexpr const char *SDQCrashMoverExtensionsKey = "Extensions";
inline constexpr const char *SDQCrashMoverSuccessKey = "Success";
inline const platform::Duration kSDQLogMoverWait = platform::seconds(60);

class SDQLogMover {
public:
    // No extensions: every log.
    static void moveSystemLogsWithExtensions(const std::optional<std::vector<std::string>> &extensions);
};
