// Push throughput end to end: 500 pushes from one loop, each ending when the watcher has the
// agent's notification, through the push daemon stand-in, Hallowick (started by the launcher) and
// its defaults file; against a Python 3 agent on a Unix socket that does the same file work per push
// (folder lock, read and parse, set, temporary file, fsync, replace, fsync of the folder) and sends
// the watcher a datagram, on the same file system.
#include "../bench_timing.h"

#include <testing/push/agent_client.h>
#include <testing/push/agent_device.h>
#include <testing/push/child_program.h>
#include <testing/push/standin.h>

#include <foundation/device_root.h>
#include <foundation/files.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

using namespace testing_push;

namespace {

// Every push syncs a file and its folder on both sides, some 15 ms a push on a busy disk.
constexpr int kPushes = 500;
constexpr int kWarmUp = 30;

// A fresh device root for the run, laid out with the device's user.
std::optional<std::string> makeRoot() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hallowick-bench-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return std::nullopt;
    ::setenv("DEVICE_ROOT", pattern.c_str(), 1);
    ::unsetenv("DEVICE_CLOCK");
    if (!platform::device::prepareLayout().ok() ||
        !platform::files::writeAtomically(
             "/etc/passwd", std::string_view("mobile:*:501:501:Mobile User:/var/mobile:/bin/sh\n"))
             .ok() ||
        !platform::files::createFolder("/var/mobile/Library/Preferences").ok())
        return std::nullopt;
    return pattern;
}

// Pushes per second through the agent; none when a push went missing.
std::optional<double> ours() {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    if (!AgentDevice::install({{self, platform::Value::dictionary({{kPushDaemonEntitlement, true}})}}).ok())
        return std::nullopt;
    AgentDevice device;
    std::string why;
    if (!device.startLauncher(&why)) {
        std::fprintf(stderr, "bench hallowick_push: the launcher ended: %s\n", why.c_str());
        return std::nullopt;
    }
    PushReceivedWatcher watcher;
    auto standin = PushStandin::connect({});
    if (!standin.ok() || !(*standin)->waitForEnabledTopics())
        return std::nullopt;
    uint64_t seen = 0;
    auto push = [&] {
        return (*standin)->deliverMessage(kAgentPushTopic).ok() && watcher.waitForCount(++seen);
    };
    for (int i = 0; i < kWarmUp; ++i)
        if (!push())
            return std::nullopt;
    bool complete = true;
    double elapsed = bench::secondsOf([&] {
        for (int i = 0; i < kPushes && complete; ++i)
            complete = push();
    });
    if (!complete)
        return std::nullopt;
    return kPushes / elapsed;
}

sockaddr_un address(const std::string &path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

// Pushes per second through the Python agent; none when it could not run.
std::optional<double> python(const std::string &root) {
    const std::string agentSocket = root + "/python-agent.sock",
                      watcherSocket = root + "/python-watcher.sock";
    const std::string domainFile =
        root + "/private/var/mobile/Library/Preferences/com.corvane.Hallowick.python.plist";
    int watcher = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un watcherAddress = address(watcherSocket);
    if (watcher < 0 ||
        ::bind(watcher, reinterpret_cast<sockaddr *>(&watcherAddress), sizeof watcherAddress) != 0)
        return std::nullopt;
    ChildProgram agent({"/usr/bin/python3", PYTHON_AGENT, agentSocket, watcherSocket, domainFile});
    if (agent.readLine() != std::optional<std::string>("ready")) {
        ::close(watcher);
        return std::nullopt;
    }
    int client = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un agentAddress = address(agentSocket);
    auto push = [&] {
        char reply[16];
        return ::sendto(client, "push", 4, 0, reinterpret_cast<sockaddr *>(&agentAddress),
                        sizeof agentAddress) == 4 &&
               ::recv(watcher, reply, sizeof reply, 0) > 0;
    };
    bool complete = true;
    for (int i = 0; i < kWarmUp && complete; ++i)
        complete = push();
    double elapsed = bench::secondsOf([&] {
        for (int i = 0; i < kPushes && complete; ++i)
            complete = push();
    });
    (void)::sendto(client, "quit", 4, 0, reinterpret_cast<sockaddr *>(&agentAddress), sizeof agentAddress);
    agent.wait();
    ::close(client);
    ::close(watcher);
    if (!complete)
        return std::nullopt;
    return kPushes / elapsed;
}

} // namespace

int main() {
    auto root = makeRoot();
    if (!root) {
        std::fprintf(stderr, "bench hallowick_push: no device root\n");
        return 1;
    }
    auto agent = ours();
    auto baseline = python(*root);
    std::error_code ignored;
    std::filesystem::remove_all(*root, ignored);
    if (!agent || !baseline) {
        std::fprintf(stderr, "bench hallowick_push: %s did not complete its pushes\n",
                     agent ? "python" : "the agent");
        return 1;
    }
    std::printf(
        "bench hallowick_push: ratio %.2f (%.0f pushes/s ours, %.0f python; %d pushes each, one at a time)\n",
        *agent / *baseline, *agent, *baseline, kPushes);
    return 0;
}
