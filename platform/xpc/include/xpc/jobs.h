// The launcher's jobs by label: {"PID": n} while the launcher runs the job's program, else none. The
// launcher records each start and end in "<root>/run/xpc/jobs/<label>" (the pid as text).
//
// Invariants: a record whose process is gone (the launcher killed before it could remove it) reads
// as none; a label that is not a valid service name has no record.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string_view>
#include <sys/types.h>

namespace platform::xpc {

std::optional<Value> copyJobDictionary(std::string_view label);

namespace jobs {
// The launcher's side.
void recordStarted(std::string_view label, pid_t pid);
void recordEnded(std::string_view label);
} // namespace jobs

} // namespace platform::xpc
