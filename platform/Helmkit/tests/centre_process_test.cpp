// The messaging centre across processes: a server started by the launcher as an on-demand service,
// on the test's shared virtual clock. The probe never starts it; a send does, and gets the other
// process's reply; its silent message leaves the caller with none once 30 virtual seconds passed.
#include <Helmkit/messaging_center.h>

#include <testing/paired_devices.h>

#include <foundation/clock.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>
#include <unistd.h>

namespace {

using Helmkit::MessagingCenter;
using platform::Value;
using testing_support::PairedDevices;

constexpr const char *kCentre = "com.corvane.Maps.IPC";

std::string serverProgram() {
    // Programs only tests start sit beside the tests.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "helmkit-centre-server").string();
}

class CentreProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        devices_.addService(PairedDevices::Device::Phone, "centre.plist",
                            Value::dictionary({{"name", "helmkit-centre-server"},
                                               {"program", serverProgram()},
                                               {"arguments", Value::array({kCentre})},
                                               {"services", Value::array({kCentre})}}));
        std::string why;
        ASSERT_TRUE(devices_.startLauncher(PairedDevices::Device::Phone, &why)) << why;
    }
    // How many times the server has started.
    size_t starts() {
        std::string path =
            devices_.root(PairedDevices::Device::Phone).hostPath("/var/tmp/helmkit-centre-server.starts");
        if (!std::filesystem::exists(path))
            return 0;
        std::string text =
            devices_.root(PairedDevices::Device::Phone).readFile("/var/tmp/helmkit-centre-server.starts");
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    PairedDevices devices_{platform::Date{750000000}};
};

TEST_F(CentreProcessTest, TheProbeStartsNothingAndASendGetsTheServersReply) {
    auto centre = MessagingCenter::centerNamed(kCentre);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(centre->doesServerExist());
    EXPECT_EQ(starts(), 0u);

    auto reply = centre->sendMessageAndReceiveReplyName("echo", Value::dictionary({{"navigationURL", "x"}}));
    ASSERT_TRUE(reply) << devices_.launcherLog(PairedDevices::Device::Phone);
    EXPECT_EQ((*reply)["echo"], Value::dictionary({{"navigationURL", "x"}}));
    EXPECT_NE((*reply)["pid"].asInt64(), ::getpid());
    EXPECT_EQ(starts(), 1u);
    EXPECT_TRUE(centre->doesServerExist());
}

TEST_F(CentreProcessTest, ASilentServerInAnotherProcessGivesNoneAtThirtyVirtualSeconds) {
    auto centre = MessagingCenter::centerNamed(kCentre);
    ASSERT_TRUE(centre->sendMessageAndReceiveReplyName("echo")); // started and answering
    const platform::MonotonicTime start = platform::Clock::monotonic();
    const size_t deadlines = platform::Clock::pendingDeadlines();
    auto answer =
        std::async(std::launch::async, [&] { return centre->sendMessageAndReceiveReplyName("silent"); });
    while (platform::Clock::pendingDeadlines() == deadlines)
        std::this_thread::yield();
    platform::Clock::advance(platform::seconds(29));
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    platform::Clock::advance(platform::seconds(1));
    EXPECT_EQ(answer.get(), std::nullopt);
    EXPECT_EQ(platform::Clock::monotonic() - start, platform::seconds(30));
    // The server is still there and answers the next message.
    EXPECT_TRUE(centre->sendMessageAndReceiveReplyName("echo"));
    EXPECT_EQ(starts(), 1u);
}

} // namespace
