// The daemon as its launcher starts it, asked by the wrist's end of the wire.
#include "process_fixture.h"

#include <Concordel/sync_coordinator.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using namespace flc_process_test;
using Device = testing_support::PairedDevices::Device;
using platform::Value;

TEST_F(ServerProcessTest, TheFirstWristPayloadLaunchesTheDaemonWhichAnswersTheWrist) {
    flwire_testing::WristPeer wrist(devices_);
    wrist.send(R"({"type": 1000})");
    ASSERT_TRUE(testing_support::eventually([&] {
        return devices_.launcherLog(Device::Phone).find("started com.corvane.farlomapscd") !=
               std::string::npos;
    })) << phoneLog();
    wrist.send(R"({"type": 103, "argument": [{"tag": 205, "stringValue": "style.dat"}]})");
    wrist.send(R"({"type": 103, "argument": [{"tag": 205, "stringValue": "../../../../../../etc/passwd"}]})");
    // A tile request of one stored key and one too short to be a key.
    wrist.send(
        R"({"type": 1, "argument": [{"tag": 103, "stringValue": "r1"}, {"tag": 102, "tileRequestValue": [{"tileKey": "AQEBAQEBAQEBAQEBAQEBAQ=="}, {"tileKey": "AQ=="}]}]})");
    wrist.send(R"({"type": 1000})");
    wrist.send(R"({"type": 401, "argument": [{"tag": 302, "stringValue": "tel:123"}]})");
    wrist.finish();
    // The clock moves: the launching payload reaches the new process on the messaging daemon's
    // next delivery round, not at once.
    EXPECT_EQ(wrist.exitStatus(0.5), 0) << wrist.output() << phoneLog();
    const std::string out = wrist.output();
    EXPECT_EQ(answers(out, "reply PING ", " DATA"), 2u) << out << phoneLog();
    EXPECT_EQ(answers(out, "reply FETCH_RESOURCE ", " DATA"), 1u) << out;
    EXPECT_EQ(answers(out, "reply FETCH_RESOURCE ", " ERROR"), 1u) << out;
    EXPECT_EQ(
        flwire_testing::countOf(out, "message FETCHED_TILE REQUEST_IDENTIFIER,TILE_KEY,DATA,USER_INFO\n"), 1u)
        << out;
    EXPECT_EQ(answers(out, "reply FETCH_TILES ", " -"), 1u) << out;
    EXPECT_EQ(answers(out, "reply OPEN_URL ", " ERROR"), 1u) << out;
    // A program without an endpoint's entitlement is refused before it can ask anything.
    for (const char *endpoint : {"com.corvane.farlomaps.xpc.Skorvath", "com.corvane.farlomaps.xpc.Maps",
                                 "com.corvane.concordel.mapssync"}) {
        std::string refused;
        EXPECT_EQ(devices_.run(Device::Phone, "xpcctl", {"send", endpoint, "{}"}, &refused), 1) << refused;
    }
    const std::string log = devices_.root(Device::Phone).readFile("/var/log/system.log");
    EXPECT_EQ(flwire_testing::countOf(log, "Refusing a connection to com.corvane.farlomaps.xpc."), 2u) << log;
    EXPECT_EQ(flwire_testing::countOf(log, "without the entitlement com.corvane.concordel.scheduler"), 1u)
        << log;
}

double now() { return platform::Clock::now().secondsSinceReferenceDate; }

TEST_F(ServerProcessTest, AnEntitledBeginCompletesOnceTheUnansweredWristHalfEndsAtThirtySeconds) {
    ASSERT_TRUE(flwire_testing::entitleForMapsProxy(devices_, Device::Wrist, "wrist-maps", {kHDWService}));
    ASSERT_TRUE(flwire_testing::entitle(devices_, Device::Phone, "cnybegin",
                                        Value::dictionary({{kCNYSchedulerEntitlement, true}})));
    flwire_testing::WristPeer wrist(devices_, "wrist-maps", {"--script", "-"});
    for (const char *line : {"sync silence", R"(send ping {"type": 1000} => reply DATA)",
                             "wait 1 START_INITIAL_SYNC", "wait 1 HENDROW_SYNC"})
        wrist.send(line);
    wrist.finish();
    ASSERT_TRUE(wrist.waitFor("ping: reply DATA as expected", 1, 0.5)) << wrist.output() << phoneLog();

    std::string begun;
    std::atomic<int> status{-2};
    std::thread beginner([&] {
        status = devices_.run(Device::Phone, "cnybegin", {"com.corvane.concordel.mapssync"}, &begun);
    });
    const bool asked = wrist.waitFor(" answered silence", 1, 0.1);
    const double sent = now();
    // The wrist says nothing: the begin is answered once the reply time-out ended the wrist's half
    // and the internal sync after it was received. The clock moves at a pace the daemon can follow
    // and on until the answer: stopped at thirty-one seconds, it left a daemon that fell behind on
    // a loaded machine waiting for ever on a step after the time-out.
    const bool answered =
        asked && testing_support::eventuallyAdvancing([&] { return status != -2; }, 240,
                                                      platform::seconds(0.25), std::chrono::milliseconds(5));
    if (!answered)
        devices_.stopLauncher(Device::Phone);
    beginner.join();
    ASSERT_TRUE(asked) << wrist.output() << phoneLog();
    EXPECT_EQ(status, 0) << begun << phoneLog();
    const size_t at = begun.find("begin answered YES at ");
    ASSERT_NE(at, std::string::npos) << begun;
    const double after = std::stod(begun.substr(at + std::strlen("begin answered YES at "))) - sent;
    EXPECT_GE(after, 29.5) << begun;
    EXPECT_LE(after, 40.0) << begun; // the time-out's thirty seconds, and the daemon's lag behind the clock
    for (const char *line : {"cnybegin: progress 0.33\n", "cnybegin: progress 0.66\n",
                             "cnybegin: sending complete\n", "cnybegin: progress 1.00\n"})
        EXPECT_EQ(flwire_testing::countOf(begun, line), 1u) << line << begun;
    EXPECT_LT(begun.find("progress 0.66"), begun.find("progress 1.00")) << begun;
    EXPECT_EQ(wrist.exitStatus(0.5), 0) << wrist.output();
    EXPECT_EQ(flwire_testing::countOf(wrist.output(), "wrist-maps: 3 of 3 as expected"), 1u)
        << wrist.output();
}

} // namespace
