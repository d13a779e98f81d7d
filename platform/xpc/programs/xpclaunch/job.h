// One configured program of the launcher: its configuration, the listening sockets of its services,
// and the running process (if any) with its check-in socket.
//
// Invariants: while the program runs, the launcher does not watch its sockets (the program accepts
// on them); a program that exited within 1 s five times running is held for 10 s before it may start
// again. Every start (with the pid) and every end (with the exit status or signal) is logged.
#pragma once

#include <xpc/descriptor.h>

#include <foundation/clock.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace xpclaunch {

struct JobConfig {
    std::string name;
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::string> services;
    platform::Value events;     // stream -> event name -> {"Notification": name}
    platform::Value activities; // activity name -> criteria, for check-in registrations
    double idleExit = 0;
    mode_t socketMode = 0660; // "socketMode": who may connect to its services' sockets
    bool runAtLoad = false;   // "runAtLoad": started once the launcher has bound every socket
    bool keepAlive = false; // "keepAlive": started again after every exit (the crash-loop hold still applies)
};

// Reads one configuration file; fails on a missing "name" or "program", or a program that is not
// there to run.
platform::Result<JobConfig> readJobConfig(const std::string &path);
// Every configuration in "<root>/etc/xpc/services", if that folder and each file are owned by root (or
// by the launcher's own user) and writable by nobody else; others are skipped and logged.
std::vector<JobConfig> readJobConfigs();

class Job {
public:
    explicit Job(JobConfig config) : config_(std::move(config)) {}

    const JobConfig &config() const { return config_; }
    platform::Status listen();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool held(platform::MonotonicTime now) const { return holdUntil_ && now < *holdUntil_; }
    const std::vector<platform::xpc::FileDescriptor> &sockets() const { return sockets_; }

    // Starts the program with its sockets, unless it runs or is held; `activityPlan` (a dictionary,
    // possibly empty) goes into its environment.
    platform::Status start(const platform::Value &activityPlan);
    // The program ended with a waitpid status; counts quick exits toward the hold.
    void exited(int status);
    // Sends a frame body over the check-in socket (launch events, termination request).
    void tell(const platform::Value &message);

private:
    JobConfig config_;
    std::vector<platform::xpc::FileDescriptor> sockets_;
    pid_t pid_ = 0;
    platform::xpc::FileDescriptor checkIn_;
    platform::MonotonicTime startedAt_{};
    int quickExits_ = 0;
    std::optional<platform::MonotonicTime> holdUntil_;
};

} // namespace xpclaunch
