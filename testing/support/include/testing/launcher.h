// Launcher: the launcher (`xpclaunch`) of one device root, started by a test, with the service
// configurations it reads. A process test's fixture holds one beside its DeviceEnvironment, so the
// programs the launcher starts follow the test's clock page.
//
// Invariants: the launcher runs with the root as its DEVICE_ROOT and the test's DEVICE_CLOCK; once
// start() answered true it listens; on stop() or destruction it is asked to end (it ends its
// programs first) and waited for.
#pragma once

#include <testing/temp_device_root.h>

#include <foundation/value.h>

#include <string>
#include <sys/types.h>

namespace testing_support {

class Launcher {
public:
    explicit Launcher(const TempDeviceRoot &root) : root_(root) {}
    ~Launcher() { stop(); }
    Launcher(const Launcher &) = delete;
    Launcher &operator=(const Launcher &) = delete;

    // Writes a configuration into the root's "/etc/xpc/services/<file>".
    void addService(const std::string &file, const platform::Value &config) const;
    // Starts the launcher and waits until it listens; false (with its log in `why`) when it ended first.
    bool start(std::string *why = nullptr);
    void stop();
    pid_t pid() const { return pid_; }
    // The pid of the launcher's child running the program `name` (as the kernel names it, by its
    // first 15 characters), or 0.
    pid_t child(const std::string &name) const;
    // The launcher's standard error, "/var/log/xpclaunch.log" in the root.
    std::string log() const;

    // A program of this build ("<build>/bin/<name>").
    static std::string program(const std::string &name);

private:
    const TempDeviceRoot &root_;
    pid_t pid_ = 0;
};

} // namespace testing_support
