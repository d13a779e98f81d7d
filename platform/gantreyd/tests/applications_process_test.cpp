// Applications across processes: state events and an announced foreground application seen by
// devicectl watch in another process, an announcement from a process without the control
// entitlement refused, and an opened URL starting the stand-in application under xpclaunch.
#include "process_fixture.h"

#include <Durnip/system_service.h>
#include <Gantrey/launch.h>

#include <appregistry/workspace.h>

#include <gantreyd/client.h>

#include <signal.h>

namespace gantreyd_tests {

namespace {

std::string stateLine(pid_t pid, int state, const std::string &identifier = kStandIn) {
    return "application " + identifier + " pid " + std::to_string(pid) + " state " + std::to_string(state) +
           " extension 0";
}

TEST_F(GantreydProcessTest, StateEventsAndAnnouncementsReachAnotherProcess) {
    startDevicectl({"watch"}, "/var/tmp/watch.out", "watching");
    auto watched = [&](const std::string &line) {
        return eventually(
            [&] { return readFile("/var/tmp/watch.out").find(line + "\n") != std::string::npos; });
    };

    ASSERT_EQ(Gantrey::GNTLaunchApplicationWithIdentifier(kStandIn, true), 0) << launcher_.log();
    const pid_t standIn = Durnip::DRPSystemService::sharedService()->pidForApplication(kStandIn);
    ASSERT_GT(standIn, 0);
    EXPECT_EQ(standIn, launched("gantreyd-standin-app"));
    EXPECT_TRUE(watched(stateLine(standIn, gantreyd::kStateBackground))) << readFile("/var/tmp/watch.out");

    ASSERT_EQ(devicectl({"announce", std::to_string(standIn), "8", "--display", kStandIn}), 0);
    EXPECT_TRUE(watched(stateLine(standIn, gantreyd::kStateForeground))) << readFile("/var/tmp/watch.out");

    // This process holds no control entitlement: its announcement is refused and goes nowhere.
    auto forged = gantreyd::Client::shared().call(
        gantreyd::AnnounceRequest{::getpid(), gantreyd::kStateForeground, "com.corvane.Forged", 0});
    ASSERT_TRUE(forged);
    EXPECT_EQ((*forged)[gantreyd::key::kResult].asInt64(), EPERM);

    // The application's end is an event too, and then it no longer runs.
    ASSERT_EQ(::kill(standIn, SIGKILL), 0);
    EXPECT_TRUE(watched(stateLine(standIn, gantreyd::kStateTerminated))) << readFile("/var/tmp/watch.out");
    EXPECT_TRUE(eventually(
        [] { return Durnip::DRPSystemService::sharedService()->pidForApplication(kStandIn) == 0; }));
    EXPECT_EQ(readFile("/var/tmp/watch.out").find("com.corvane.Forged"), std::string::npos);
}

TEST_F(GantreydProcessTest, AnOpenedURLStartsTheStandInApplication) {
    EXPECT_EQ(launched("gantreyd-standin-app"), 0);
    auto &workspace = appregistry::Workspace::defaultWorkspace();
    EXPECT_TRUE(workspace.openURL("standin://hello")) << launcher_.log();
    EXPECT_EQ(readFile("/var/tmp/com.corvane.Standin.requests"), "url standin://hello\n");
    const pid_t standIn = launched("gantreyd-standin-app");
    EXPECT_GT(standIn, 0);
    EXPECT_EQ(Durnip::DRPSystemService::sharedService()->pidForApplication(kStandIn), standIn);

    EXPECT_FALSE(workspace.openURL("nobody://x"));
    std::string output;
    EXPECT_EQ(devicectl({"open", "standin://two"}, &output), 0);
    EXPECT_EQ(output, "opened\n");
    ASSERT_EQ(devicectl({"counts"}, &output), 0);
    EXPECT_NE(output.find("opened standin://hello\nopened standin://two\n"), std::string::npos) << output;
    EXPECT_NE(output.find("gantreyd refusedURLs 1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("running com.corvane.Standin pid " + std::to_string(standIn) + "\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(readFile("/var/tmp/com.corvane.Standin.requests"), "url standin://hello\nurl standin://two\n");
}

} // namespace

} // namespace gantreyd_tests
