// Faults of file operations by device path, for tests: an operation on a path may be made to fail
// with an errno, to wait on the platform clock first, or to run a test's action first. Set in this
// process through foundation_testing, or, for programs a test starts, read once from the property
// list that DEVICE_FILE_FAULTS names.
//
// Invariants: without a fault nothing is looked up beyond one atomic read; paths match after lexical
// clean-up only ("//", "." and a trailing "/" dropped), never through links.
#pragma once

#include <foundation/clock.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::files::detail {

enum class FileOperation { Open, ReadDirectory, Stat, Unlink, RemoveDirectory };

struct FileFault {
    FileOperation operation = FileOperation::Open;
    std::string path;
    int error = 0;                 // 0: the operation goes on (after the delay or the action)
    std::optional<Duration> delay; // waits this long on the platform clock first
    std::function<void()> action;  // runs first, outside the registry's lock
    int remaining = -1;            // uses left; -1: every time
};

// The environment variable naming a property list of faults:
// [{"operation": "unlink", "path": "/var/log/a", "errno": 5, "delay": 10.0, "count": 1}, ...].
inline constexpr const char *kFaultsEnvironment = "DEVICE_FILE_FAULTS";

// "open", "read-directory", "stat", "unlink", "remove-directory".
const char *operationName(FileOperation operation);
std::optional<FileOperation> operationNamed(std::string_view name);

void addFault(FileFault fault);
void clearFaults();

// Called before the operation: plays the matching fault, answering the errno to fail with (0: none).
int faultBefore(FileOperation operation, std::string_view devicePath);

} // namespace platform::files::detail
