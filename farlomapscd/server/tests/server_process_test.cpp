// The daemon as its launcher starts it, on the phone of two paired roots with their launchers and
// messaging daemons on the shared virtual clock, asked by the wrist's end of the wire.
#include <FLCServer/server.h>

#include <Skorvath/resource_folders.h>
#include <xpc/event_stream.h>

#include <flwire/wrist_process.h>
#include <testing/eventually.h>
#include <testing/paired_devices.h>

#include <gtest/gtest.h>

namespace {

using Device = testing_support::PairedDevices::Device;
using platform::Value;

class ServerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(devices_.pairForMessaging(&why)) << why;
        ASSERT_TRUE(flwire_testing::entitleForMapsProxy(devices_, Device::Phone, "farlomapscd"));
        ASSERT_TRUE(flwire_testing::entitleForMapsProxy(devices_, Device::Wrist, "flwire"));
        // Started by the first payload waiting for it, never at load, and never idle-exited.
        devices_.addService(
            Device::Phone, "farlomapscd.plist",
            Value::dictionary(
                {{"name", "com.corvane.farlomapscd"},
                 {"program", testing_support::PairedDevices::program("farlomapscd")},
                 {"events",
                  Value::dictionary(
                      {{platform::xpc::kNotifyMatchingStream,
                        Value::dictionary(
                            {{"maps-proxy-pending",
                              Value::dictionary({{"Notification", std::string(fl::kFLMapsProxyService) +
                                                                      ".pending"}})}})}})}}));
        devices_.root(Device::Phone)
            .writeFile(SKVResourceCachesDirectory() + "/Resources/style.dat", "style");
        ASSERT_TRUE(devices_.startLinked(&why)) << why;
        ASSERT_TRUE(testing_support::eventually([&] {
            std::string listed;
            return devices_.run(Device::Wrist, "tellisctl", {"devices"}, &listed) == 0 &&
                   listed.find(" connected") != std::string::npos;
        }));
    }
    std::string phoneLog() {
        return devices_.launcherLog(Device::Phone) +
               devices_.root(Device::Phone).readFile("/var/log/com.corvane.farlomapscd.log");
    }

    testing_support::PairedDevices devices_;
};

TEST_F(ServerProcessTest, TheFirstWristPayloadLaunchesTheDaemonWhichAnswersIt) {
    flwire_testing::WristPeer wrist(devices_);
    wrist.send(R"({"type": 1000})");
    wrist.send(R"({"type": 103, "argument": [{"tag": 205, "stringValue": "style.dat"}]})");
    wrist.send(R"({"type": 103, "argument": [{"tag": 205, "stringValue": "../../../../../../etc/passwd"}]})");
    wrist.finish();
    EXPECT_EQ(wrist.exitStatus(), 0) << wrist.output() << phoneLog();
    const std::string out = wrist.output();
    EXPECT_NE(out.find("reply PING 0.000s DATA\n"), std::string::npos) << out << phoneLog();
    EXPECT_EQ(flwire_testing::countOf(out, "reply FETCH_RESOURCE 0.000s DATA\n"), 1u) << out;
    EXPECT_EQ(flwire_testing::countOf(out, "reply FETCH_RESOURCE 0.000s ERROR\n"), 1u) << out;
}

} // namespace
