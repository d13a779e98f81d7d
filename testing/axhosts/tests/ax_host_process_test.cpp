// ax-host as a program of its own, on the test's shared virtual clock: it waits at the scenario's
// wait until the test moves the clock, and the late pass runs 0.5 virtual seconds after the load. The
// activity application's month scenario runs with both of its bundles, with Fitness alone and in German.
#include <axrt/testing.h>

#include <foundation/clock.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include "scenario_files.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Reads from the descriptor until `stop` is in what was read, or end of file.
std::string readUntil(int fd, const std::string &stop) {
    std::string got;
    char buffer[4096];
    while (stop.empty() || got.find(stop) == std::string::npos) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// ax-host started with `arguments` and, in the child only, `environment` set.
struct HostProcess {
    pid_t pid = -1;
    int out = -1, err = -1;

    HostProcess(const std::vector<std::string> &arguments,
                const std::vector<std::pair<std::string, std::string>> &environment = {}) {
        int outPipe[2], errPipe[2];
        if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(outPipe[1], STDOUT_FILENO);
            ::dup2(errPipe[1], STDERR_FILENO);
            ::close(outPipe[0]);
            ::close(errPipe[0]);
            for (const auto &[name, value] : environment)
                ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<char *> argv{const_cast<char *>(AX_HOST_PROGRAM)};
            for (const auto &a : arguments)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(AX_HOST_PROGRAM, argv.data());
            ::_exit(127);
        }
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        out = outPipe[0];
        err = errPipe[0];
    }
    // Waits for the end; its exit status (-1: it did not end normally).
    int finish() {
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) != pid)
            return -1;
        ::close(out);
        ::close(err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

class AxHostProcessTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

// Reads the host's progress to its end, moving the shared clock by each wait the host announces
// (only once it waits, so the wait's deadline is taken first).
std::string followWaits(int err) {
    std::string progress, line;
    char c;
    for (;;) {
        ssize_t n = ::read(err, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        progress += c;
        if (c != '\n') {
            line += c;
            continue;
        }
        double seconds = 0;
        if (std::sscanf(line.c_str(), "ax-host: waiting %lf s", &seconds) == 1)
            platform::Clock::advance(platform::seconds(seconds));
        line.clear();
    }
    return progress;
}

TEST_F(AxHostProcessTest, EachScenarioPrintsItsFixtureOnTheSharedClock) {
    struct Case {
        const char *scenario;
        std::vector<std::string> bundles;
        std::vector<std::pair<std::string, std::string>> environment;
        const char *expected;
    };
    const std::pair<std::string, std::string> english{"DEVICE_LOCALE", "en_US"};
    const Case cases[] = {
        // The late pass 0.5 virtual seconds after the host bundle's load.
        {"sample.json", {"SampleAX"}, {english}, "sample.expected"},
        {"fitness-month.json", {"Kelvora", "Fitness"}, {english}, "fitness-month.expected"},
        // Without Kelvora the store stays empty: every month value is "no.data".
        {"fitness-month.json", {"Fitness"}, {english}, "fitness-month-alone.expected"},
        // German weekday and month names and the German tables of both bundles.
        {"fitness-month.json",
         {"Kelvora", "Fitness"},
         {{"DEVICE_LOCALE", "de_DE"}, {"DEVICE_LANGUAGES", "de"}},
         "fitness-month-de.expected"},
        // The editor's late pass after its bundle loads; the clock it found is searched again 5 s on.
        {"bridge-layout.json", {"Bridge"}, {english}, "bridge-layout.expected"},
        {"weather-city.json", {"Weather-Brazent-Extension", "Brazent"}, {english}, "weather-city.expected"},
        {"stocks-list.json", {"Stocks-Brazent-Extension", "Brazent"}, {english}, "stocks-list.expected"},
        {"medical-id.json", {"VitalynUI"}, {english}, "medical-id.expected"},
        {"assistant-view.json", {"Ostrel"}, {english}, "assistant-view.expected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        std::vector<std::string> arguments{"--scenario", axhosts::tests::scenarioPath(c.scenario)};
        for (const auto &bundle : c.bundles)
            arguments.insert(arguments.end(), {"--bundle", bundle});
        auto environment = c.environment;
        environment.emplace_back("TZ", "UTC");
        HostProcess host(arguments, environment);
        ASSERT_GT(host.pid, 0);
        std::string progress = followWaits(host.err);
        std::string printed = readUntil(host.out, "");
        EXPECT_EQ(host.finish(), 0) << progress;
        EXPECT_EQ(printed, axhosts::tests::fileText(axhosts::tests::scenarioPath(c.expected)));
    }
}

TEST_F(AxHostProcessTest, AMissingScenarioOrBundleExitsWithAReason) {
    HostProcess host(
        {"--scenario", axhosts::tests::scenarioPath("sample.json"), "--bundle", "../lib/SampleAX"});
    ASSERT_GT(host.pid, 0);
    std::string progress = readUntil(host.err, "");
    EXPECT_EQ(host.finish(), 1);
    EXPECT_NE(progress.find("not a bundle name"), std::string::npos) << progress;
}

} // namespace
