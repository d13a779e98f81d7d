// hallowick-client: the browser's side of the history push agent, run as its own process (it holds
// "com.corvane.Hallowick.client" in the root's entitlements table).
//   hallowick-client COMMAND...      get | acknowledge | clear, in order; "-" reads further commands
//                                    from standard input, one a line, until its end
//   hallowick-client watch [COUNT]   counts the agent's notifications until COUNT came or standard
//                                    input ends, then prints "notifications N"
// get prints "unacknowledged YES, acknowledged NO" (and so on); acknowledge and clear print
// "acknowledged" and "cleared" once the agent has taken them in; a failed command prints
// "error: ..." and makes the exit status 1.
#include <testing/push/agent_client.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using namespace testing_push;

namespace {

void say(const std::string &line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

bool failed(const Error &error) {
    say("error: " + error.localizedDescription());
    return false;
}

bool run(HistoryAgentClient &client, const std::string &command) {
    if (command == "get") {
        auto flags = client.getPushNotifications();
        if (!flags.ok())
            return failed(flags.error());
        say(flags->description());
        return true;
    }
    if (command == "acknowledge" || command == "clear") {
        Status done = command == "acknowledge" ? client.acknowledgePendingPushNotifications()
                                               : client.clearAcknowledgedPushNotifications();
        if (!done.ok())
            return failed(done.error());
        say(command == "acknowledge" ? "acknowledged" : "cleared");
        return true;
    }
    say("error: unknown command: " + command);
    return false;
}

int watch(std::optional<uint64_t> count) {
    PushReceivedWatcher watcher;
    say("watching");
    // The end of standard input ends the watch too. The reader may still be blocked when the count
    // is reached, so the process ends without waiting for it.
    std::thread([&watcher] {
        for (std::string line; std::getline(std::cin, line);) {
        }
        watcher.interrupt();
    }).detach();
    uint64_t seen = 0;
    while ((!count || seen < *count) && watcher.waitForCount(seen + 1, kForever)) {
        for (uint64_t now = watcher.count(); seen < now;)
            say("notification " + std::to_string(++seen));
    }
    say("notifications " + std::to_string(watcher.count()));
    std::_Exit(0);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> commands(argv + 1, argv + argc);
    if (commands.empty()) {
        std::fprintf(stderr, "usage: hallowick-client get|acknowledge|clear|- ... | watch [COUNT]\n");
        return 2;
    }
    if (commands[0] == "watch") {
        if (commands.size() > 2)
            return 2;
        return watch(commands.size() == 2 ? std::optional<uint64_t>(std::strtoull(argv[2], nullptr, 10))
                                          : std::nullopt);
    }
    HistoryAgentClient client;
    bool ok = true;
    for (const auto &command : commands) {
        if (command != "-") {
            ok = run(client, command) && ok;
            continue;
        }
        for (std::string line; std::getline(std::cin, line);)
            if (!line.empty())
                ok = run(client, line) && ok;
    }
    return ok ? 0 : 1;
}
