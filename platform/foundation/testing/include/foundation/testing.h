// Test seams of the foundation's runtime (library foundation_testing; programs never link it):
// reset() turns off every seam the library offers tests (the test volumes, their resolve failures,
// the file coordinator's promises, the file faults, the log store's hold and mode, and openat2
// refused). The file faults make operations on a device path fail with an errno, wait on the
// platform clock, or run the test's action first (e.g. to swap a folder for a link in the middle of
// a removal); a program a test starts reads them from the file DEVICE_FILE_FAULTS names.
//
// Invariants: including this header registers reset() once with the test environment
// (testing/seams.h), so every DeviceEnvironment ends with it and no fixture lists it. Fault paths
// match after lexical clean-up only ("//", "." and a trailing "/" dropped), as the walking code
// writes them (the folder as given, "/", the names below it).
#pragma once

#include <foundation/log_store.h>
#include <foundation/result.h>

#include <testing/gate.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::testkit {

void reset();

// Registers reset(); answers true. Called from every file that includes this header.
bool registerSeams();
inline const bool kSeamsRegistered = registerSeams();

} // namespace platform::testkit

namespace platform::files::testkit {

// What the faults can stand in front of: opening without following (device::openNoFollow and the
// folders a removal enters), a folder's bulk read, an entry's status
// read, removing a file or link, removing a folder.
enum class FileOperation { Open, ReadDirectory, Stat, Unlink, RemoveDirectory };

// The next `count` operations on the device path fail with `err` (-1: every one).
void failOperation(FileOperation operation, std::string devicePath, int err, int count = -1);
// Runs `action` before the next `count` operations on the path, which then go on.
void beforeOperation(FileOperation operation, std::string devicePath, std::function<void()> action,
                     int count = 1);
// Removes every file fault of this process (part of platform::testkit::reset()).
void clearFaults();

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

namespace platform::log::store::testkit {

// Every query of the system log store passes the gate before it reads (null: no hold).
void holdQueries(testing_support::Gate *gate);
// Where the store says it keeps its records (Files until set; part of platform::testkit::reset()).
void setStoreMode(StoreMode mode);

} // namespace platform::log::store::testkit

namespace platform::device::testkit {

// openat2 answers ENOSYS, as on kernels without it, so opening takes the per-component fallback
// (part of platform::testkit::reset()).
void refuseOpenat2(bool refused);

} // namespace platform::device::testkit
