// ax-host as a program of its own, on the test's shared virtual clock: it waits at the scenario's
// wait until the test moves the clock, and the late pass runs 0.5 virtual seconds after the load. The
// activity application's month scenario runs with both of its bundles, with Fitness alone and in German.
#include <axrt/testing.h>

#include <foundation/clock.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include "scenario_files.h"

#include <cerrno>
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

TEST_F(AxHostProcessTest, RunsTheSampleScenarioOnTheSharedClock) {
    HostProcess host({"--scenario", axhosts::tests::scenarioPath("sample.json"), "--bundle", "SampleAX"});
    ASSERT_GT(host.pid, 0);
    // The host says when it waits; only then does the test move the clock.
    std::string progress = readUntil(host.err, "waiting 0.5 s\n");
    ASSERT_NE(progress.find("ax-host: waiting 0.5 s"), std::string::npos) << progress;
    platform::Clock::advance(platform::seconds(0.5));
    std::string printed = readUntil(host.out, "");
    progress += readUntil(host.err, "");
    EXPECT_EQ(host.finish(), 0) << progress;
    EXPECT_EQ(printed, axhosts::tests::fileText(axhosts::tests::scenarioPath("sample.expected")));
}

TEST_F(AxHostProcessTest, TheActivityMonthWeekReadsItsDayValuesFromEachBundleSet) {
    struct Case {
        std::vector<std::string> bundles;
        std::vector<std::pair<std::string, std::string>> environment;
        const char *expected;
    };
    const Case cases[] = {
        {{"Kelvora", "Fitness"}, {{"DEVICE_LOCALE", "en_US"}}, "fitness-month.expected"},
        // Without Kelvora the store stays empty: every month value is "no.data".
        {{"Fitness"}, {{"DEVICE_LOCALE", "en_US"}}, "fitness-month-alone.expected"},
        // German weekday and month names and the German tables of both bundles.
        {{"Kelvora", "Fitness"},
         {{"DEVICE_LOCALE", "de_DE"}, {"DEVICE_LANGUAGES", "de"}},
         "fitness-month-de.expected"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> arguments{"--scenario", axhosts::tests::scenarioPath("fitness-month.json")};
        for (const auto &bundle : c.bundles)
            arguments.insert(arguments.end(), {"--bundle", bundle});
        auto environment = c.environment;
        environment.emplace_back("TZ", "UTC");
        HostProcess host(arguments, environment);
        ASSERT_GT(host.pid, 0);
        std::string printed = readUntil(host.out, "");
        std::string progress = readUntil(host.err, "");
        EXPECT_EQ(host.finish(), 0) << c.expected << ": " << progress;
        EXPECT_EQ(printed, axhosts::tests::fileText(axhosts::tests::scenarioPath(c.expected))) << c.expected;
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
