// The history push agent in the current device root, as the platform runs it: its launcher
// configuration, the entitlements of the push daemon stand-in and the browser's client, and the
// launcher (`xpclaunch`) that starts the agent on demand. For tests, the demo and the benchmark.
//
// Invariants: programs are this build's ("<build>/bin/<name>"); the launcher's standard error is
// "/var/log/xpclaunch.log" in the root, where it says every start and end of the agent; waits are
// bounded on the platform clock (so they end only when a virtual clock is moved) and end early when
// the launcher is gone.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testing_push {

inline constexpr const char *kAgentConfigurationPath = "/etc/xpc/services/com.corvane.Hallowick.plist";
inline constexpr const char *kEntitlementsPath = "/etc/xpc/entitlements.plist";
// The launcher's name for the agent's job (its configuration's "name").
inline constexpr const char *kAgentJobName = "com.corvane.Hallowick";

class AgentDevice {
public:
    AgentDevice() = default;
    ~AgentDevice(); // stops the launcher (which ends the agent)
    AgentDevice(const AgentDevice &) = delete;
    AgentDevice &operator=(const AgentDevice &) = delete;

    // A program of this build.
    static std::string program(const std::string &name);

    // Writes the agent's configuration (from the template in its bundle, with the program's path)
    // and the entitlements: the daemon's for push-standin, the client's for hallowick-client, and
    // `extra` (host path of an executable, its entitlement dictionary).
    static platform::Status install(const std::vector<std::pair<std::string, platform::Value>> &extra = {});

    // Starts the launcher and waits until it listens; false (with its log in `why`) when it ended.
    bool startLauncher(std::string *why = nullptr);
    // SIGTERM to the launcher, which asks the agent to end; waits for the launcher to exit.
    void stopLauncher();
    pid_t launcherPid() const { return launcher_; }
    std::string launcherLog() const;

    // The agent's pid while the launcher reports it running.
    std::optional<pid_t> agentPid() const;
    // Waits until the launcher reports a start of the agent other than `not`; its pid.
    std::optional<pid_t> waitForAgentStart(std::optional<pid_t> previous = std::nullopt) const;
    // Waits until the launcher reports the end of `pid`: "exited with status N" or
    // "was killed by signal N".
    std::optional<std::string> waitForAgentEnd(pid_t pid) const;

private:
    pid_t launcher_ = 0;
};

} // namespace testing_push
