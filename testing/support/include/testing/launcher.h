// Launcher: the launcher (`xpclaunch`) of one device root, started as the platform starts it, with
// the service configurations it reads, and the programs of this build that tests start. A process
// test's fixture holds one beside its DeviceEnvironment, so the programs the launcher starts follow
// the test's clock page.
//
// Invariants: the launcher runs with DEVICE_ROOT set to the root (the rest of this process's
// environment, DEVICE_CLOCK included, goes with it) and its standard error in
// "/var/log/xpclaunch.log" of the root; once started it listens and its pid is never 0 or -1; on
// stop() or destruction it is asked to end (it ends its programs first) and waited for.
#pragma once

#include <testing/temp_device_root.h>

#include <foundation/value.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// "<build>/bin/<name>" (the build of PROJECT_BINARY_DIR, else of this executable).
std::string buildProgram(const std::string &name);

// Starts the launcher of the root at host folder `root` and waits until it listens; its pid, or 0
// (with its log in `why`) when it ended first.
pid_t startLauncher(const std::string &root, std::string *why = nullptr);
// The launcher's standard error so far.
std::string launcherLog(const std::string &root);
// SIGTERM (the launcher ends its programs first) and waits for it; sets `pid` to 0.
void stopLauncher(pid_t &pid);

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
    void stop() { stopLauncher(pid_); }
    pid_t pid() const { return pid_; }
    std::string log() const { return launcherLog(root_.path()); }
    // Runs a program of this build in the root (on the test's clock page) to its end; answers its
    // exit status (-1: it did not end normally), its output in `output` when given.
    int run(const std::string &name, const std::vector<std::string> &arguments,
            std::string *output = nullptr) const;
    // The pid of the launcher's child running the program `name` (as the kernel names it, by its
    // first 15 characters), or 0.
    pid_t child(const std::string &name) const;

    static std::string program(const std::string &name) { return buildProgram(name); }

private:
    const TempDeviceRoot &root_;
    pid_t pid_ = 0;
};

} // namespace testing_support
