// The memory tools a memory resource exception's report runs against the process: "/usr/bin/vmmap"
// then "/usr/bin/heap" (device paths), each as {path, pid} by posix_spawn with no shell, its output
// read through a pipe in pieces of at most 4096 bytes and capped at 16 MiB.
//
// Invariants: a tool still running at the limit (on the platform clock) is killed with its process
// group and reaped before the call returns; no tool outlives it.
#pragma once

#include <foundation/clock.h>

#include <string>
#include <sys/types.h>

namespace Faultscribe {

inline constexpr const char *kVMMapPath = "/usr/bin/vmmap";
inline constexpr const char *kHeapPath = "/usr/bin/heap";
inline constexpr size_t kToolOutputLimit = 16u << 20;

// The tool's output, or its failure text ("Unable to open '%s' (errno %d)", "Timeout executing
// '%s'", the read and close errors).
std::string runDiagnosticTool(const std::string &path, pid_t pid, platform::Duration limit);

// "\nDiagnostic Output: vmmap\n", vmmap's output, "\nDiagnostic Output: heap\n", heap's output,
// each under the limit of "ExcDiagToolTimeout" (seconds, at least 1; else 20).
std::string diagnosticToolsSection(pid_t pid);

} // namespace Faultscribe
