// bench_tessovar: 2,000 computer connections, each one "GetValueFromRegistry", through the relay
// (`brevockd` under xpclaunch) to the proxy (`tessovar`, started on demand), against a Python 3
// server that speaks the same frames on a Unix socket and answers from the same registry file; the
// same client (HostClient) in the same run. Prints
//   bench tessovar_commands: ratio R (connections/s both, p50)
// where R is ours over the baseline's connections per second.
#include <testing/host/host_client.h>
#include <testing/host/install.h>

#include <Brevock/relay.h>
#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry_file.h>

#include <testing/device_environment.h>
#include <testing/launcher.h>

#include "../bench_timing.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::Value;

namespace {

int kConnections = 2000; // or the first argument
constexpr int kWarmUp = 20;
const Value kCommand = Value::dictionary({{"Command", "GetValueFromRegistry"},
                                          {"GetValuePellitUDIDKey", "UDID-BENCH"},
                                          {"GetValueKeyKey", "SerialNumber"}});
const Value kAnswer =
    Value::dictionary({{"RetrievedValueDictionary", Value::dictionary({{"SerialNumber", "SERIAL-BENCH"}})}});

struct Run {
    double perSecond = 0;
    double p50 = 0; // seconds
};

// Connections one after another; none when an answer was wrong.
std::optional<Run> connections(const std::function<platform::Result<testing_host::HostClient>()> &connect) {
    auto once = [&] {
        auto client = connect();
        if (!client.ok()) {
            std::fprintf(stderr, "bench tessovar: %s\n", client.error().description().c_str());
            return false;
        }
        if (int failed = client->send(kCommand)) {
            std::fprintf(stderr, "bench tessovar: send: %s\n", std::strerror(failed));
            return false;
        }
        auto answers = client->readUntilClosed();
        if (answers != std::vector<Value>{kAnswer}) {
            std::fprintf(stderr, "bench tessovar: %zu answers (receive result %d)%s%s\n", answers.size(),
                         client->lastResult(), answers.empty() ? "" : ", the first ",
                         answers.empty() ? "" : answers[0].description().c_str());
            return false;
        }
        return true;
    };
    for (int i = 0; i < kWarmUp; ++i)
        if (!once())
            return std::nullopt;
    std::vector<double> each;
    each.reserve(kConnections);
    bool right = true;
    const double total = bench::secondsOf([&] {
        for (int i = 0; i < kConnections && right; ++i) {
            const auto start = std::chrono::steady_clock::now();
            right = once();
            each.push_back(bench::seconds(start));
        }
    });
    if (!right)
        return std::nullopt;
    return Run{kConnections / total, bench::median(each)};
}

bool waitForFile(const std::string &path) {
    for (int i = 0; i < 5000; ++i) {
        if (::access(path.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// One line from `fd`, without its newline, read to the newline or the end: a line written by a
// loaded process may arrive in more than one piece.
std::string readLine(int fd) {
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            return line;
        line += c;
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2)
        kConnections = std::max(1, std::atoi(argv[1]));
    testing_support::DeviceEnvironment env(testing_support::ClockMode::Real);
    FarloRegistry::DeviceRecord device{"WATCH-BENCH", "6F1D2C3B-4A59-4E6F-8A7B-1C2D3E4F5A6B", true, true, {}};
    device.properties[FarloRegistry::FRDevicePropertyUDID] = Value("UDID-BENCH");
    device.properties[FarloRegistry::FRDevicePropertySerialNumber] = Value("SERIAL-BENCH");
    if (!FarloRegistry::updateRegistry([&](std::vector<FarloRegistry::DeviceRecord> &records)
                                           -> platform::Status {
             records = {device};
             return {};
         }).ok() ||
        !testing_host::installBrevockAndTessovar(env.root().path()).ok() ||
        !testing_host::trustHosts(env.root().path(), {"BENCH-HOST"}).ok()) {
        std::fprintf(stderr, "bench tessovar: cannot set the root up\n");
        return 1;
    }
    testing_support::Launcher launcher(env.root());
    std::string why;
    if (!launcher.start(&why) || !waitForFile(env.root().hostPath(Brevock::kHostSocketPath))) {
        std::fprintf(stderr, "bench tessovar: the launcher did not start: %s\n", why.c_str());
        return 1;
    }
    // Both through the same client on a socket path resolved once.
    const std::string relay = env.root().hostPath(Brevock::kHostSocketPath);
    auto ours = connections(
        [&] { return testing_host::HostClient::throughSocket(relay, "com.corvane.tessovar", "BENCH-HOST"); });
    launcher.stop();

    // The baseline, fed through a pipe it reads to its end (so it ends with this program).
    const std::string socket = env.root().hostPath("/tmp/python-tessovar.sock");
    const std::string registry = env.root().hostPath(FarloRegistry::kRegistryPath);
    int input[2], output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0)
        return 1;
    const pid_t python = ::fork();
    if (python == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::close(input[1]);
        ::close(output[0]);
        ::execlp("python3", "python3", PYTHON_SERVER, socket.c_str(), registry.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    const bool started = readLine(output[0]) == "ready";
    std::optional<Run> baseline;
    if (started)
        baseline = connections([&] {
            return testing_host::HostClient::throughSocket(socket, "com.corvane.tessovar", "BENCH-HOST");
        });
    ::close(input[1]);
    ::waitpid(python, nullptr, 0);
    ::close(output[0]);
    if (!started)
        std::fprintf(stderr, "bench tessovar: the Python server did not start\n");
    if (!ours || !baseline) {
        std::fprintf(stderr, "bench tessovar: %s gave a wrong answer or none\n",
                     ours ? "the baseline" : "the proxy");
        return 1;
    }
    std::printf(
        "bench tessovar_commands: ratio %.2f (%.0f against %.0f connections/s, p50 %.3f against %.3f ms, "
        "%d connections each)\n",
        ours->perSecond / baseline->perSecond, ours->perSecond, baseline->perSecond, ours->p50 * 1e3,
        baseline->p50 * 1e3, kConnections);
    return 0;
}
