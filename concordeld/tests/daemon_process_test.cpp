// concordeld as a process: launched by the first unlock, running its activities' services under
// the launcher on the shared virtual clock, and resuming after it is killed.
#include "process_fixture.h"

#include <concordeld/records.h>
#include <concordeld/resume_context.h>

#include <foundation/files.h>

#include <flwire/wrist_process.h>

#include <random>

namespace concordeld_tests {
namespace {

constexpr const char *kQuick =
    R"({"default": {"steps": [{"after": 1, "progress": 0.5}, {"completeSending": true},
                                                       {"after": 1, "reply": true}]}})";

TEST_F(ConcordeldProcessTest, TheFirstUnlockLaunchesTheDaemonWhoseSilentActivityTimesOutAndTheStateEnds3) {
    addActivity("quick", kQuick);
    addActivity("silent", R"({"default": {"steps": []}})");
    preferOrder({"quick", "silent"});
    ASSERT_NO_FATAL_FAILURE(startAndUnlock());
    ASSERT_NO_FATAL_FAILURE(watch());
    ASSERT_TRUE(advancingUntil([&] { return watcher_.has("complete"); }, 2000, platform::seconds(1)))
        << testing::PrintToString(watcher_.snapshot());
    EXPECT_TRUE(watcher_.has("quick 0.50")) << testing::PrintToString(watcher_.snapshot());
    ASSERT_TRUE(testing_support::eventually([&] { return state() == "3 Complete\n"; })) << state();
    const std::string log = daemonLog();
    EXPECT_NE(log.find("Activity silent timed out - moving on to next activity."), std::string::npos) << log;
    EXPECT_EQ(begins("quick").size(), 1u);
    EXPECT_EQ(begins("silent").size(), 1u);
    EXPECT_EQ(launches(), 1u);
}

} // namespace
} // namespace concordeld_tests

namespace concordeld_tests {
namespace {

TEST_F(ConcordeldProcessTest,
       TheMapsSyncTheWristAnswersReportsItsThreeStepsThenTheScriptedOnesRunAndTheSilentOneTimesOut) {
    entitleProgram(testing_support::PairedDevices::program("farlomapscd"),
                   Value::dictionary({{tellis::kTellisMessagingEntitlement,
                                       Value::array({"com.corvane.private.tinsmel.maps.proxy",
                                                     "com.corvane.private.tinsmel.hendrow"})}}));
    ASSERT_TRUE(flwire_testing::entitleForMapsProxy(devices_, Device::Wrist, "wrist-maps",
                                                    {"com.corvane.private.tinsmel.hendrow"}));
    devices_.addService(
        Device::Phone, "farlomapscd.plist",
        Value::dictionary(
            {{"name", "com.corvane.farlomapscd"},
             {"program", testing_support::PairedDevices::program("farlomapscd")},
             {"services", Value::array({"com.corvane.farlomaps.xpc.Skorvath",
                                        "com.corvane.farlomaps.xpc.Maps", "com.corvane.concordel.mapssync"})},
             // Started by the wrist's first payload waiting for it.
             {"events", Value::dictionary(
                            {{platform::xpc::kNotifyMatchingStream,
                              Value::dictionary(
                                  {{"maps-proxy-pending",
                                    Value::dictionary({{"Notification", "com.corvane.private.tinsmel.maps."
                                                                        "proxy.pending"}})}})}})}}));
    // Long enough for a slow build's maps daemon to start and answer on the moving clock.
    describe("maps", "com.corvane.concordel.mapssync", 1200);
    addActivity("quick", kQuick);
    addActivity("silent", R"({"default": {"steps": []}})");
    preferOrder({"maps", "quick", "silent"});
    std::string why;
    ASSERT_TRUE(devices_.startLinked(&why)) << why;
    // The wrist reaches the maps daemon first (its payload launches it), then answers the first sync.
    flwire_testing::WristPeer wrist(devices_, "wrist-maps", {"--script", "-"});
    for (const char *line : {"sync marker", R"(send ping {"type": 1000} => reply DATA)",
                             "wait 1 START_INITIAL_SYNC", "wait 1 HENDROW_SYNC"})
        wrist.send(line);
    wrist.finish();
    ASSERT_TRUE(wrist.waitFor("ping: ", 1, 0.5)) << wrist.output();
    ASSERT_NE(wrist.output().find("ping: reply DATA as expected"), std::string::npos) << wrist.output();
    // The watcher attaches before the unlock (which launches the daemon), so no report goes unheard.
    ASSERT_NO_FATAL_FAILURE(watch());
    ASSERT_EQ(devices_.run(Device::Phone, "devicectl", {"unlock"}), 0);
    // Each of the wrist's waits ends after a minute of the clock, so the clock moves slowly until
    // the wrist has had the sync and the maps-support records, however slow the build.
    ASSERT_TRUE(advancingUntil([&] { return wrist.output().find("wrist-maps: ") != std::string::npos; }, 6000,
                               platform::seconds(0.1)))
        << wrist.output();
    ASSERT_TRUE(advancingUntil([&] { return watcher_.has("complete"); }, 3000, platform::seconds(1)))
        << testing::PrintToString(watcher_.snapshot()) << wrist.output();
    std::vector<std::string> maps;
    for (const auto &line : watcher_.snapshot())
        if (line.rfind("maps ", 0) == 0)
            maps.push_back(line);
    EXPECT_EQ(maps, (std::vector<std::string>{"maps 0.33", "maps 0.66", "maps 1.00"}));
    EXPECT_TRUE(watcher_.has("quick 0.50")) << testing::PrintToString(watcher_.snapshot());
    const std::string log = daemonLog();
    const size_t mapsDone = log.find("Activity maps finished with success: YES");
    const size_t quickDone = log.find("Activity quick finished with success: YES");
    const size_t silentDone = log.find("Activity silent timed out - moving on to next activity.");
    ASSERT_NE(mapsDone, std::string::npos) << log;
    ASSERT_NE(quickDone, std::string::npos) << log;
    ASSERT_NE(silentDone, std::string::npos) << log;
    EXPECT_LT(mapsDone, quickDone) << log;
    EXPECT_LT(quickDone, silentDone) << log;
    ASSERT_TRUE(testing_support::eventually([&] { return state() == "3 Complete\n"; })) << state();
    EXPECT_NE(wrist.output().find("wrist-maps: 3 of 3 as expected"), std::string::npos) << wrist.output();
}

} // namespace
} // namespace concordeld_tests

namespace concordeld_tests {
namespace {

TEST_F(ConcordeldProcessTest, AKilledDaemonIsRelaunchedByItsWatcherAndResumesWhereItStopped) {
    const char *slow =
        R"({"default": {"steps": [{"after": 5, "progress": 0.5}, {"after": 5, "reply": true}]}})";
    for (const char *label : {"a", "b", "c"})
        addActivity(label, slow);
    preferOrder({"a", "b", "c"});
    ASSERT_NO_FATAL_FAILURE(startAndUnlock());
    ASSERT_NO_FATAL_FAILURE(watch());
    ASSERT_TRUE(advancingUntil([&] { return begins("b").size() == 1; }, 2000, platform::seconds(0.5)));
    ASSERT_EQ(::kill(daemonPid(), SIGKILL), 0);
    // The watcher's next question relaunches the daemon, whose initiator asks again and resumes.
    ASSERT_TRUE(advancingUntil([&] { return watcher_.has("complete"); }, 4000, platform::seconds(0.5)))
        << testing::PrintToString(watcher_.snapshot());
    EXPECT_EQ(launches(), 2u);
    EXPECT_EQ(begins("a").size(), 1u);
    EXPECT_EQ(begins("b").size(), 2u);
    EXPECT_EQ(begins("c").size(), 1u);
    const std::string log = daemonLog();
    EXPECT_NE(log.find("Resuming pending activities from resume context"), std::string::npos) << log;
    ASSERT_TRUE(testing_support::eventually([&] { return state() == "3 Complete\n"; })) << state();
}

} // namespace
} // namespace concordeld_tests

namespace concordeld_tests {
namespace {

// Twenty kills at seeded random points: the saved completed count never drops, every record reads,
// every activity finishes at least once and the state ends 3.
TEST_F(ConcordeldProcessTest, TwentySeededKillsNeverLoseProgressAndTheSyncStillCompletes) {
    const std::vector<std::string> labels = {"one", "two", "three", "four", "five"};
    for (const auto &label : labels)
        addActivity(
            label,
            R"({"default": {"steps": [{"after": 0.5, "progress": 0.5}, {"after": 0.5, "reply": true}]}})");
    preferOrder(labels);
    ASSERT_NO_FATAL_FAILURE(startAndUnlock());
    auto store = FarloRegistry::FRPairedDeviceRegistry::sharedInstance().pairingStorePath();
    ASSERT_TRUE(store);
    const std::string storage = *store + "/Concordel";

    auto recordsRead = [&] {
        for (const auto &[file, className] : std::vector<std::pair<std::string, std::string>>{
                 {"/resumeContext.dat", "CNDResumeContext"},
                 {"/syncState.state", "CNDDeviceSyncState"},
                 {"/tallyholdLogger.dat", "CNDSchedulerTallyholdSessionState"}})
            if (platform::files::exists(storage + file) &&
                !concordeld::readRecord(
                    storage + file, className,
                    {"array", "url", "uuid", "dictionary", "CNDProgress", "CNYActivityInfo"}))
                return false;
        return true;
    };
    std::mt19937 random(20261228);
    uint64_t completed = 0;
    for (int kill = 0; kill < 20 && state() != "3 Complete\n"; ++kill) {
        advancingUntil([] { return false; }, std::uniform_int_distribution<int>(1, 12)(random),
                       platform::seconds(0.25));
        if (const pid_t pid = daemonPid(); pid > 0)
            ::kill(pid, SIGKILL);
        ASSERT_TRUE(recordsRead()) << "after kill " << kill;
        const auto context = CNDResumeContext::contextWithURL(storage + "/resumeContext.dat");
        if (context.progress() && context.hasPendingActivityInfos()) {
            EXPECT_GE(context.progress()->completedActivityCount, completed) << "after kill " << kill;
            completed = context.progress()->completedActivityCount;
        }
        // A question to the daemon launches it again; at its start it asks for the sync and resumes.
        ASSERT_TRUE(testing_support::eventually([&] { return !state().empty(); }));
    }
    ASSERT_TRUE(advancingUntil([&] { return state() == "3 Complete\n"; }, 2000, platform::seconds(0.5)))
        << state() << devices_.launcherLog(Device::Phone);
    EXPECT_TRUE(recordsRead());
    const std::string log = daemonLog();
    for (const auto &label : labels)
        EXPECT_NE(log.find("Activity " + label + " finished with success: YES"), std::string::npos) << label;
    EXPECT_GT(launches(), 1u);
}

} // namespace
} // namespace concordeld_tests
