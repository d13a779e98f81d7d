// The demo as `make zqk-demo` runs it: every step's line and exit 0.
#include <testing/launcher.h>
#include <testing/temp_device_root.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Runs the demo program through a shell on its own temporary device root, gathers its whole output
// and checks its exit code and the lines it must print.
TEST(ZQKDemo, UploadsEncryptedDownloadsTheSameBytesAndSeesTheAgentExitIdle) {
    testing_support::TempDeviceRoot root;
    // Drops an inherited DEVICE_CLOCK, and joins standard error to the output because popen reads
    // only that.
    std::string command = "env -u DEVICE_CLOCK DEVICE_ROOT=" + root.path() + " " +
                          testing_support::buildProgram("zqk-demo") + " 2>&1";
    FILE *out = ::popen(command.c_str(), "r");
    ASSERT_TRUE(out);
    std::string transcript;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out))
        transcript += buffer;
    int status = ::pclose(out);
    EXPECT_EQ(WEXITSTATUS(status), 0) << transcript;
    // Each text is searched from the start, so order isn't checked; the first stops before the
    // port and leaves it open.
    for (const char *line : {"blocvault-standin ready https://localhost:", "xpclaunch ready\n", "  progress ",
                             "  reply success true\n", "  reply encryptionKey <32 bytes>\n", "bytes equal\n",
                             "the wrist device is linked\n", "  relay reply command 2\n",
                             "  relay reply success true\n", "ZQKTransferAgent exited 0 after 10 s idle\n"})
        EXPECT_NE(transcript.find(line), std::string::npos) << line << transcript;
}
