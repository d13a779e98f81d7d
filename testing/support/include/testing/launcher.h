// The launcher (`xpclaunch`) of one device root, started as the platform starts it, and the programs
// of this build that tests start.
//
// Invariants: the launcher runs with DEVICE_ROOT set to the root (the rest of this process's
// environment, DEVICE_CLOCK included, goes with it) and its standard error in
// "/var/log/xpclaunch.log" of the root; the pid it answers is never 0 or -1 once started.
#pragma once

#include <string>
#include <sys/types.h>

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

} // namespace testing_support
