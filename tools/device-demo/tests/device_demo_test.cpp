// The device demo as `make device-demo` runs it: the alert's "response 1", the watched unlock and a
// clean exit, with its device root removed.
#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/wait.h>

namespace {

// Holds the device environment, on the real clock, as a member, so it is set up before the test
// body starts the script and lasts until after the checks.
class DeviceDemoTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
};

TEST_F(DeviceDemoTest, AnAlertIsAnsweredAndAnUnlockWatched) {
    // The quotes keep paths with spaces whole, and error output is merged because popen's read
    // pipe carries only standard output.
    std::string command = std::string("'") + DEVICE_DEMO_SCRIPT + "' '" + DEVICE_DEMO_BIN + "' 2>&1";
    FILE *pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string transcript;
    char buffer[4096];
    // Reads until the program closes its output; closing the pipe earlier could cut the transcript
    // short.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        transcript.append(buffer, n);
    const int raw = ::pclose(pipe);
    // The exit status below has meaning only after a normal exit, so a death by signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(raw)) << transcript;
    EXPECT_EQ(WEXITSTATUS(raw), 0) << transcript;

    // The newlines on both sides demand a whole line, not a fragment of a longer one.
    EXPECT_TRUE(std::regex_search(transcript, std::regex("\nalert 1 pid [0-9]+ header \"H\" default \"OK\" "
                                                         "alternate \"No\"\n")))
        << transcript;
    EXPECT_NE(transcript.find("\nresponse 1\n"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("\nlock_status 0\n"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("\nfirst_unlock\n"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("device-demo: done\n"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("stays at"), std::string::npos) << "the root is removed";
}

} // namespace
