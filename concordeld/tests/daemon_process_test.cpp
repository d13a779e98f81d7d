// concordeld as a process: launched by the first unlock, running its activities' services under
// the launcher on the shared virtual clock, and resuming after it is killed.
#include "process_fixture.h"

namespace concordeld_tests {
namespace {

constexpr const char *kQuick =
    R"({"default": {"steps": [{"after": 1, "progress": 0.5}, {"completeSending": true},
                                                       {"after": 1, "reply": true}]}})";

TEST_F(ConcordeldProcessTest, TheFirstUnlockLaunchesTheDaemonWhoseSilentActivityTimesOutAndTheStateEnds3) {
    addActivity("quick", kQuick);
    addActivity("silent", R"({"default": {"steps": []}})");
    preferOrder({"quick", "silent"});
    std::string why;
    ASSERT_TRUE(devices_.startLinked(&why)) << why;
    EXPECT_EQ(launches(), 0u);
    ASSERT_EQ(devices_.run(Device::Phone, "devicectl", {"unlock"}), 0);
    ASSERT_TRUE(testing_support::eventually([&] { return launches() == 1; }))
        << devices_.launcherLog(Device::Phone);
    watch();
    ASSERT_TRUE(advancingUntil([&] { return watcher_.has("complete"); }, 2000, platform::seconds(1)))
        << testing::PrintToString(watcher_.snapshot());
    EXPECT_TRUE(watcher_.has("quick 0.50"));
    ASSERT_TRUE(testing_support::eventually([&] { return state() == "3 Complete\n"; })) << state();
    const std::string log = daemonLog();
    EXPECT_NE(log.find("Activity silent timed out - moving on to next activity."), std::string::npos) << log;
    EXPECT_EQ(begins("quick").size(), 1u);
    EXPECT_EQ(begins("silent").size(), 1u);
    EXPECT_EQ(launches(), 1u);
}

} // namespace
} // namespace concordeld_tests
