// The daemon as its launcher starts it, on the phone of two paired roots with their launchers and
// messaging daemons on the shared virtual clock, asked by the wrist's end of the wire.
#include <FLCServer/server.h>

#include <Skorvath/defaults.h>
#include <Skorvath/resource_folders.h>
#include <foundation/preferences.h>
#include <xpc/event_stream.h>

#include <flwire/wrist_process.h>
#include <testing/eventually.h>
#include <testing/paired_devices.h>

#include <gtest/gtest.h>

namespace {

using Device = testing_support::PairedDevices::Device;
using platform::Value;

// The lines "<prefix><round trip>s<suffix>".
size_t answers(const std::string &out, const std::string &prefix, const std::string &suffix) {
    size_t count = 0;
    for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        const size_t seconds = line.find("s", prefix.size());
        count += seconds != std::string::npos && line.compare(seconds + 1, std::string::npos, suffix) == 0;
    }
    return count;
}

class ServerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(devices_.pairForMessaging(&why)) << why;
        // The daemon's log keeps its debug records, for a failure's output.
        ASSERT_TRUE(platform::preferences::setValue("LogLevel", Value(7), kSKVDefaultsDomain));
        ASSERT_TRUE(flwire_testing::entitleForMapsProxy(devices_, Device::Phone, "farlomapscd"));
        ASSERT_TRUE(flwire_testing::entitleForMapsProxy(devices_, Device::Wrist, "flwire"));
        // Started by the first payload waiting for it, never at load, and never idle-exited.
        devices_.addService(
            Device::Phone, "farlomapscd.plist",
            Value::dictionary(
                {{"name", "com.corvane.farlomapscd"},
                 {"program", testing_support::PairedDevices::program("farlomapscd")},
                 {"services",
                  Value::array({"com.corvane.farlomaps.xpc.Skorvath", "com.corvane.farlomaps.xpc.Maps",
                                "com.corvane.concordel.mapssync"})},
                 {"events",
                  Value::dictionary(
                      {{platform::xpc::kNotifyMatchingStream,
                        Value::dictionary(
                            {{"maps-proxy-pending",
                              Value::dictionary({{"Notification", std::string(fl::kFLMapsProxyService) +
                                                                      ".pending"}})}})}})}}));
        devices_.root(Device::Phone)
            .writeFile(SKVResourceCachesDirectory() + "/Resources/style.dat", "style");
        // The tile of the key of sixteen 01 bytes ("AQEBAQEBAQEBAQEBAQEBAQ==" in Base64).
        devices_.root(Device::Phone)
            .writeFile(SKVResourceCachesDirectory() + "/Tiles/" + SKVTileKeyHex(SKVTileKey(16, 1)), "tile");
        ASSERT_TRUE(devices_.startLinked(&why)) << why;
        ASSERT_TRUE(testing_support::eventually([&] {
            std::string listed;
            return devices_.run(Device::Wrist, "tellisctl", {"devices"}, &listed) == 0 &&
                   listed.find(" connected") != std::string::npos;
        }));
    }
    std::string phoneLog() {
        return devices_.launcherLog(Device::Phone) +
               devices_.root(Device::Phone).readFile("/var/log/com.corvane.farlomapscd.log") +
               devices_.root(Device::Phone).readFile("/var/log/system.log");
    }

    testing_support::PairedDevices devices_;
};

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

} // namespace
