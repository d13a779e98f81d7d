// The road: configuration and entitlements, the launcher, a watcher of the agent's notification,
// the push daemon stand-in with the public token and two pushes, the browser's client getting,
// acknowledging and clearing, and the agent ended by the termination signal.
#include "road.h"

#include <testing/push/agent_client.h>
#include <testing/push/agent_device.h>
#include <testing/push/child_program.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace hallowick_demo {

namespace {

using testing_push::AgentDevice;
using testing_push::ChildProgram;

void say(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Prints `label: line` and answers whether the line is the one expected.
bool expect(const std::string &label, const std::optional<std::string> &line, const std::string &expected) {
    say(label + ": " + line.value_or("(nothing)"));
    if (line == expected)
        return true;
    std::fprintf(stderr, "hallowick-demo: %s should have said \"%s\"\n", label.c_str(), expected.c_str());
    return false;
}

bool pushes(ChildProgram &daemon) {
    const std::string topic = testing_push::kAgentPushTopic;
    struct Step {
        std::string command;
        std::string answer;
    } steps[] = {{"token", "ok"},
                 {"wait-topics", "topics " + topic},
                 {"wait-requests 1", "request " + topic},
                 {"push " + topic, "ok"},
                 {"push " + topic, "ok"}};
    bool ok = true;
    for (const auto &step : steps)
        ok = ok && daemon.writeLine(step.command) &&
             expect("push-standin " + step.command.substr(0, step.command.find(' ', 5)), daemon.readLine(),
                    step.answer);
    daemon.closeInput();
    return daemon.wait() == 0 && ok;
}

bool clientRoad() {
    struct Step {
        const char *command;
        const char *answer;
    } steps[] = {{"get", "unacknowledged YES, acknowledged NO"},
                 {"acknowledge", "acknowledged"},
                 {"get", "unacknowledged NO, acknowledged YES"},
                 {"clear", "cleared"},
                 {"get", "unacknowledged NO, acknowledged NO"}};
    bool ok = true;
    for (const auto &step : steps) {
        auto run = testing_push::runProgram({AgentDevice::program("hallowick-client"), step.command});
        ok = expect(std::string("hallowick-client ") + step.command,
                    run.lines.empty() ? std::nullopt : std::optional(run.lines.front()), step.answer) &&
             run.status == 0 && ok;
    }
    return ok;
}

bool terminate(AgentDevice &device) {
    auto agent = device.agentPid();
    if (!agent) {
        std::fprintf(stderr, "hallowick-demo: the agent does not run\n");
        return false;
    }
    ::kill(*agent, SIGTERM);
    auto end = device.waitForAgentEnd(*agent).value_or("did not end");
    const std::string prefix = "exited with status ";
    say("Hallowick " + (end.rfind(prefix, 0) == 0 ? "exited " + end.substr(prefix.size()) : end));
    return end == prefix + "0";
}

} // namespace

int runRoad() {
    if (auto installed = AgentDevice::install(); !installed.ok()) {
        std::fprintf(stderr, "hallowick-demo: %s\n", installed.error().localizedDescription().c_str());
        return 1;
    }
    say(std::string("wrote ") + testing_push::kAgentConfigurationPath + " and " +
        testing_push::kEntitlementsPath);
    AgentDevice device;
    std::string why;
    if (!device.startLauncher(&why)) {
        std::fprintf(stderr, "hallowick-demo: the launcher ended: %s\n", why.c_str());
        return 1;
    }
    say("xpclaunch ready");

    ChildProgram watcher({AgentDevice::program("hallowick-client"), "watch"});
    bool ok = expect("watcher", watcher.readLine(), "watching");
    // The stand-in's connection to the push port starts the agent; the public token goes first.
    ChildProgram daemon({AgentDevice::program("push-standin"), "--no-token", "-"});
    ok = ok && pushes(daemon);
    // Each notification follows its push's write: once both came, the flags are there to read.
    ok = ok && expect("watcher", watcher.readLine(), "notification 1") &&
         expect("watcher", watcher.readLine(), "notification 2");
    ok = ok && clientRoad();
    watcher.closeInput();
    ok = expect("watcher", watcher.readLine(), "notifications 2") && ok;
    ok = terminate(device) && ok;
    device.stopLauncher();
    return ok ? 0 : 1;
}

} // namespace hallowick_demo
