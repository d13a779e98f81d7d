// The demo as `DEVICE_ROOT=$(mktemp -d) hallowick-demo` runs it: every step's line and exit 0.
#include <testing/launcher.h>
#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Runs the built demo through a shell in a fresh device root, gathers its output until the pipe
// closes, then checks the exit status and looks for chosen lines in the transcript.
TEST(HallowickDemo, WalksTheRoadAndEndsTheAgentWithStatusZero) {
    testing_support::TempDeviceRoot root;
    std::string command =
        "DEVICE_ROOT=" + root.path() + " " + testing_support::buildProgram("hallowick-demo");
    // Only standard output comes through this pipe; the demo's "should have said" messages go to
    // standard error and are not in the transcript.
    FILE *out = ::popen(command.c_str(), "r");
    ASSERT_TRUE(out);
    std::string transcript;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out))
        transcript += buffer;
    int status = ::pclose(out);
    EXPECT_EQ(WEXITSTATUS(status), 0) << transcript;
    // Each search starts at the beginning, so it proves presence, not order.
    for (const char *line :
         {"xpclaunch ready\n", "push-standin token: ok\n",
          "push-standin wait-topics: topics com.corvane.skelbra-container.com.corvane.mobileornith\n",
          "hallowick-client get: unacknowledged YES, acknowledged NO\n",
          "hallowick-client get: unacknowledged NO, acknowledged YES\n",
          "hallowick-client get: unacknowledged NO, acknowledged NO\n", "watcher: notifications 2\n",
          "Hallowick exited 0\n"})
        EXPECT_NE(transcript.find(line), std::string::npos) << line << transcript;
}
