// Test seams of foundation's files (library foundation_testing; programs never link it): file
// operations on a device path that fail with an errno, wait on the platform clock, or run the
// test's action first (e.g. to swap a folder for a link in the middle of a removal); and the faults
// file a program started by a test reads from DEVICE_FILE_FAULTS.
//
// Invariants: reset() removes every fault of this process; it is registered with the test
// environment, so every test starts without faults. Paths match after lexical clean-up only ("//",
// "." and a trailing "/" dropped), as the walking code writes them (folder as given + "/" + names).
#pragma once

#include <foundation/result.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::files::testkit {

void reset();

// What the faults can stand in front of: opening without following (device::openNoFollow and the
// folders a removal enters), a folder's bulk read, an entry's status read, removing a file or link,
// removing a folder.
enum class FileOperation { Open, ReadDirectory, Stat, Unlink, RemoveDirectory };

// The next `count` operations on the device path fail with `err` (-1: every one).
void failOperation(FileOperation operation, std::string devicePath, int err, int count = -1);
// Runs `action` before the next `count` operations on the path, which then go on.
void beforeOperation(FileOperation operation, std::string devicePath, std::function<void()> action,
                     int count = 1);

// ---- For programs a test starts ----
inline constexpr const char *kFaultsEnvironment = "DEVICE_FILE_FAULTS";

struct FaultSpec {
    FileOperation operation = FileOperation::Open;
    std::string path;
    int error = 0;                      // 0: the operation goes on after the delay
    std::optional<double> delaySeconds; // waits this long on the (shared) platform clock first
    int count = -1;
};
// Writes the faults as the property list a program reads (once, at its first file operation of
// these kinds) from the host file DEVICE_FILE_FAULTS names.
Status writeFaultsFile(const std::string &hostPath, const std::vector<FaultSpec> &faults);

} // namespace platform::files::testkit
