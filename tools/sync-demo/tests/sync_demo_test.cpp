// The paired-sync demo as `make sync-demo` runs it: killed after its first activity, the daemon is
// relaunched, resumes and completes; the wrist holds the complete summary.
#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

class SyncDemoTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
};

TEST_F(SyncDemoTest, TheKilledDaemonResumesAndTheWristSeesTheSyncComplete) {
    FILE *pipe = ::popen((std::string("'") + SYNC_DEMO_PROGRAM + "' 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string transcript;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        transcript.append(buffer, n);
    const int raw = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(raw)) << transcript;
    EXPECT_EQ(WEXITSTATUS(raw), 0) << transcript;
    EXPECT_NE(transcript.find("\n3 Complete\n"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("concordeld was started 2 times"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("globalProgress = 100"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("concordel.initialSyncSession.SyncTime.activityCount 1"), std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("InitialSync "), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("sync-demo: done\n"), std::string::npos) << transcript;
}

} // namespace
