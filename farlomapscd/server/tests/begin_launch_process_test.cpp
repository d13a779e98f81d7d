// The daemon launched by the paired-sync daemon's begin: the begin waits until the daemon's
// messaging service opened, so the wrist's half is sent, not refused as "not connected".
#include "process_fixture.h"

#include <Concordel/sync_coordinator.h>

#include <atomic>
#include <thread>

namespace {

using namespace flc_process_test;

TEST_F(ServerProcessTest, ABeginThatLaunchesTheDaemonIsServedOnceItsMessagingServiceOpened) {
    ASSERT_TRUE(flwire_testing::entitleForMapsProxy(devices_, Device::Wrist, "wrist-maps", {kHDWService}));
    ASSERT_TRUE(flwire_testing::entitle(devices_, Device::Phone, "cnybegin",
                                        Value::dictionary({{kCNYSchedulerEntitlement, true}})));
    std::string held;
    ASSERT_EQ(devices_.run(Device::Phone, "tellisctl",
                           {"fault", "holdOpens", std::string("service=") + fl::kFLMapsProxyService}, &held),
              0)
        << held;
    flwire_testing::WristPeer wrist(devices_, "wrist-maps", {"--script", "-"});
    for (const char *line : {"sync marker", "wait 1 START_INITIAL_SYNC", "wait 1 HENDROW_SYNC"})
        wrist.send(line);
    wrist.finish();

    std::string begun;
    std::atomic<int> status{-2};
    std::thread beginner([&] {
        status = devices_.run(Device::Phone, "cnybegin", {"com.corvane.concordel.mapssync"}, &begun);
    });
    // The begin launched the daemon, which now waits for its messaging service to open.
    const bool opening = testing_support::eventually([&] {
        return phoneLog().find("held the open of " + std::string(fl::kFLMapsProxyService) + " by") !=
               std::string::npos;
    });
    std::string released;
    const int release = devices_.run(
        Device::Phone, "tellisctl",
        {"fault", "holdOpens", std::string("service=") + fl::kFLMapsProxyService, "on=false"}, &released);
    const bool answered = testing_support::eventuallyAdvancing([&] { return status != -2; }, 2000);
    if (!answered)
        devices_.stopLauncher(Device::Phone);
    beginner.join();
    ASSERT_TRUE(opening) << phoneLog();
    ASSERT_EQ(release, 0) << released;
    EXPECT_EQ(status, 0) << begun << phoneLog();
    EXPECT_EQ(flwire_testing::countOf(begun, "begin answered YES"), 1u) << begun;
    EXPECT_EQ(flwire_testing::countOf(phoneLog(), "Not sending message because device is not connected"), 0u)
        << phoneLog();
    EXPECT_EQ(wrist.exitStatus(0.5), 0) << wrist.output() << phoneLog();
    EXPECT_EQ(flwire_testing::countOf(wrist.output(), " answered marker"), 1u) << wrist.output();
    // Ended by its launcher, the daemon exits cleanly (its server outlives the stand-ins' records).
    devices_.stopLauncher(Device::Phone);
    EXPECT_EQ(flwire_testing::countOf(devices_.launcherLog(Device::Phone), "farlomapscd (pid "), 1u)
        << devices_.launcherLog(Device::Phone);
    EXPECT_EQ(flwire_testing::countOf(devices_.launcherLog(Device::Phone), ") exited with status 0"), 2u)
        << devices_.launcherLog(Device::Phone);
}

} // namespace
