// The feedback application as a child of the demo: the built program started under the demo's
// device root, serving its driver on a socket there, and ended by its pid.
//
// Invariants: the child inherits the demo's environment (DEVICE_ROOT, HOME and TMPDIR inside the
// root); start() returns once the driver listens, the child ended, or the limit passed; the child is
// always ended and reaped by stop() or the destructor.
#pragma once

#include <Panelry/remote_driver.h>

#include <foundation/result.h>

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>

class AppProcess {
public:
    AppProcess() = default;
    ~AppProcess();
    AppProcess(const AppProcess &) = delete;
    AppProcess &operator=(const AppProcess &) = delete;

    // Starts `program` with its driver at `socketDevicePath` and connects to it.
    platform::Status start(const std::string &program, const std::string &socketDevicePath,
                           std::chrono::milliseconds limit);
    Panelry::RemoteDriverClient &driver() { return *driver_; }
    pid_t pid() const { return pid_; }
    // Ends the child (SIGTERM, then SIGKILL if it outlives the limit) and reaps it.
    void stop();

private:
    pid_t pid_ = -1;
    std::unique_ptr<Panelry::RemoteDriverClient> driver_;
};
