// Scripts and request logs of the stand-in agents and daemons: each stand-in <name> reads what it
// should do from "/var/db/standins/<name>.json" (read at every request, so a test or another
// process changes it between requests) and appends every request it gets to
// "/var/db/standins/<name>.jsonl", one JSON object a line.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <string>
#include <vector>

namespace logagents {

inline constexpr const char *kStandinFolder = "/var/db/standins";

std::string scriptPath(const std::string &name);
std::string requestLogPath(const std::string &name);

// The script's dictionary; an empty one when there is none or it is no JSON object.
platform::Value readScript(const std::string &name);
// Writes a script (tests and the device's set-up).
platform::Status writeScript(const std::string &name, const platform::Value &script);
// Appends one request (values JSON cannot hold are written as their descriptions).
void logRequest(const std::string &name, const platform::Value &request);
// The requests logged so far, in order.
std::vector<platform::Value> loggedRequests(const std::string &name);

} // namespace logagents
