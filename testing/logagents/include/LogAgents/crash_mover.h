// crash_mover: the stand-in of the platform's crash-log mover service "com.corvane.crash_mover".
// A request {"Extensions": [...]} (or {} for every log) moves the top-level regular files of the
// system crash-log folder whose name's text after the last dot is one of the extensions (a name
// without a dot has the empty extension) into the user crash-log folder, and answers
// {"Success": true}.
//
// Its script "crash_mover" (LogAgents/standin_script.h) picks the answer: {"answer": "success"}
// (the default), "false" ({"Success": false}), "no-success" ({}), "error" (the connection is closed
// without an answer) or "dropped" (the request is kept and never answered). Nothing is moved unless
// the answer is "success". Every request is logged.
//
// Invariants: a move never replaces a file of the user folder (that log stays where it is, logged);
// links and anything but regular files stay.
#pragma once

#include <LogAgents/standin_service.h>
#include <dispatch/queue.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace logagents {

inline constexpr const char *kCrashMoverName = "crash_mover";
inline constexpr const char *kCrashMoverService = "com.corvane.crash_mover";
inline constexpr const char *kSystemCrashLogFolder = "/Library/Logs/Faultledger";
inline constexpr const char *kUserCrashLogFolder = "/var/mobile/Library/Logs/Faultledger";

// Moves what the request names; the names moved.
std::vector<std::string> moveLogs(const platform::Value &request);

// The service, on `queue`, until destroyed.
class CrashMoverServer {
public:
    static platform::Result<std::unique_ptr<CrashMoverServer>> start(platform::QueueRef queue = nullptr);

private:
    CrashMoverServer() = default;
    std::unique_ptr<StandinService> service_;
};

} // namespace logagents
