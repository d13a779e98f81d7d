// The sign-in extension installed in the current device root as the platform installs it: its
// launcher configuration (the bundle's Service.plist with the program's path) in
// "/etc/xpc/services/Quintary.plist", readable by all and changeable by none but its owner.
#pragma once

#include <foundation/result.h>

#include <string>
#include <sys/types.h>

namespace testing_identity {

inline constexpr const char *kQuintaryDriverSocket = "/var/run/Quintary.driver";

// `buildBin`: the host folder holding Quintary and Quintary.bundle.
platform::Status installQuintary(const std::string &buildBin);

// The launcher of the current root, started as the platform starts it (with this process's
// environment) and asked to end, with its programs, on destruction.
class RootLauncher {
public:
    RootLauncher();
    ~RootLauncher();
    RootLauncher(const RootLauncher &) = delete;
    RootLauncher &operator=(const RootLauncher &) = delete;
    bool running() const { return pid_ > 0; }
    const std::string &why() const { return why_; }
    void stop();

private:
    pid_t pid_ = 0;
    std::string why_;
};

} // namespace testing_identity
