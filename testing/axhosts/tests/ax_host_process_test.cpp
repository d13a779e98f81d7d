// ax-host as a program of its own, on the test's shared virtual clock: it waits at the scenario's
// wait until the test moves the clock, and the late pass runs 0.5 virtual seconds after the load.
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

class AxHostProcessTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(AxHostProcessTest, RunsTheSampleScenarioOnTheSharedClock) {
    const std::string program = AX_HOST_PROGRAM;
    const std::string scenario = axhosts::tests::scenarioPath("sample.json");
    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(err[0]);
        ::execl(program.c_str(), program.c_str(), "--scenario", scenario.c_str(), "--bundle", "SampleAX",
                nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The host says when it waits; only then does the test move the clock.
    std::string progress = readUntil(err[0], "waiting 0.5 s\n");
    ASSERT_NE(progress.find("ax-host: waiting 0.5 s"), std::string::npos) << progress;
    platform::Clock::advance(platform::seconds(0.5));
    std::string printed = readUntil(out[0], "");
    progress += readUntil(err[0], "");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(out[0]);
    ::close(err[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << progress;
    EXPECT_EQ(printed, axhosts::tests::fileText(axhosts::tests::scenarioPath("sample.expected")));
}

TEST_F(AxHostProcessTest, AMissingScenarioOrBundleExitsWithAReason) {
    const std::string program = AX_HOST_PROGRAM;
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(err[1], STDERR_FILENO);
        ::close(err[0]);
        std::string scenario = axhosts::tests::scenarioPath("sample.json");
        ::execl(program.c_str(), program.c_str(), "--scenario", scenario.c_str(), "--bundle",
                "../lib/SampleAX", nullptr);
        ::_exit(127);
    }
    ::close(err[1]);
    std::string progress = readUntil(err[0], "");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(err[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(progress.find("not a bundle name"), std::string::npos) << progress;
}

} // namespace
