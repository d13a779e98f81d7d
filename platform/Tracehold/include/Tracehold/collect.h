// The log-collection framework's stand-in: a collection by name gathers that service's logs into
// one new file and hands its path to a completion.
//
// Each collection follows the script "/var/db/standins/Tracehold.json", read at the request:
//   {"<name>": {"started": true, "delay": 1, "success": true, "path": true}}
// ("started" false: the collection is refused at once; "delay": seconds of platform time before
// the completion; "success" false: the completion reports failure; "path" false: success without
// THLLogPathKey). Missing entries take those defaults. Every request is appended to
// "/var/db/standins/Tracehold.jsonl" as a JSON line {"name", "options"}.
//
// Invariants: a started collection calls its completion exactly once, on the queue given, after its
// delay on the platform clock; the file it names exists ("/var/mobile/Library/Logs/Tracehold/",
// a new name for every collection). Nothing is called for a collection that was not started.
#pragma once

#include <dispatch/queue.h>
#include <foundation/error.h>
#include <foundation/value.h>

#include <functional>
#include <optional>
#include <string>

inline constexpr const char *THLLogPathKey = "THLLogPathKey";
inline constexpr const char *kTraceholdScriptPath = "/var/db/standins/Tracehold.json";
inline constexpr const char *kTraceholdRequestLogPath = "/var/db/standins/Tracehold.jsonl";
inline constexpr const char *kTraceholdLogFolder = "/var/mobile/Library/Logs/Tracehold";

using THLCompletion = std::function<void(bool success, const platform::Value &result,
                                         const std::optional<platform::Error> &error)>;

// Whether the collection was started.
bool THLCollectLogsWithCompletionHandler(const std::string &name, const platform::Value &options,
                                         THLCompletion completion, platform::QueueRef queue);
