// Both ends of the wire as processes on two paired roots, each with its launcher and messaging
// daemon, on the shared virtual clock: the wrist's requests answered by the phone's peer, a silent
// phone timing out at 120 s, and a link ended under waiting requests.
#include <Tellis/constants.h>
#include <Tellis/delivery_stats.h>

#include <foundation/clock.h>
#include <foundation/json.h>

#include <flwire/wrist_process.h>
#include <testing/eventually.h>
#include <testing/paired_devices.h>

#include <gtest/gtest.h>

namespace {

using Device = testing_support::PairedDevices::Device;
using platform::Value;

using flwire_testing::countOf;
using flwire_testing::WristPeer;

class FlwirePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(devices_.pairForMessaging(&why)) << why;
        for (Device device : {Device::Phone, Device::Wrist})
            ASSERT_TRUE(flwire_testing::entitleForMapsProxy(devices_, device, "flwire"));
    }
    void startPhonePeer() {
        devices_.addService(Device::Phone, "flwire-phone.plist",
                            Value::dictionary({{"name", "flwire-phone"},
                                               {"program", testing_support::PairedDevices::program("flwire")},
                                               {"arguments", Value::array({"peer", "--phone"})},
                                               {"runAtLoad", true}}));
    }
    // The payloads of the maps service the wrist's daemon has handed to the phone's.
    int64_t deliveredFromWrist() {
        std::string out;
        if (devices_.run(Device::Wrist, "tellisctl", {"stats"}, &out) != 0)
            return -1;
        auto stats = platform::json::read(out);
        return stats.ok()
                   ? (*stats)[tellis::kTellisDefaultMessagesStats]["com.corvane.private.tinsmel.maps.proxy"]
                             [tellis::kTellisStatDeliveredMessageCount]
                                 .asInt64()
                                 .value_or(0)
                   : -1;
    }
    // Both daemons linked: the phone's says so once the wrist dialed in, the wrist's a moment later.
    void link() {
        std::string why;
        ASSERT_TRUE(devices_.startLinked(&why)) << why;
        ASSERT_TRUE(testing_support::eventually([&] {
            std::string listed;
            return devices_.run(Device::Wrist, "tellisctl", {"devices"}, &listed) == 0 &&
                   listed.find(" connected") != std::string::npos;
        }));
    }

    testing_support::PairedDevices devices_;
};

} // namespace

TEST_F(FlwirePeerTest, TheWristsRequestsAreAnsweredByThePhonesPeer) {
    startPhonePeer();
    link();
    // The launcher gives the program its log, "/var/log/<name>.log".
    auto phoneLog = [&] { return devices_.root(Device::Phone).readFile("/var/log/flwire-phone.log"); };
    ASSERT_TRUE(testing_support::eventually([&] {
        return phoneLog().find("flwire peer: phone ready") != std::string::npos;
    })) << devices_.launcherLog(Device::Phone)
        << phoneLog();
    WristPeer wrist(devices_);
    wrist.send(R"({"type": 1000, "argument": [{"tag": 1000, "boolValue": false}]})");
    wrist.send("");
    wrist.send(R"({"type": 401, "argument": [{"tag": 302, "stringValue": "maps://here"}]})");
    wrist.finish();
    EXPECT_EQ(wrist.exitStatus(), 0) << wrist.output();
    const std::string out = wrist.output();
    EXPECT_EQ(countOf(out, "request "), 2u) << out;
    EXPECT_NE(out.find("reply PING 0.000s DATA\n"), std::string::npos) << out;
    EXPECT_NE(out.find("reply OPEN_URL 0.000s URL\n"), std::string::npos) << out;
}

TEST_F(FlwirePeerTest, ASilentPhoneTimesTheRequestOutAt120Seconds) {
    link();
    WristPeer wrist(devices_);
    wrist.send(R"({"type": 1000})");
    wrist.finish();
    ASSERT_TRUE(wrist.waitFor("sent PING")) << wrist.output();
    EXPECT_EQ(wrist.exitStatus(0.5), 0) << wrist.output();
    const std::string out = wrist.output();
    EXPECT_NE(out.find("error PING FLDeviceConnectionErrorDomain 2 12"), std::string::npos) << out;
    EXPECT_EQ(out.find("error PING FLDeviceConnectionErrorDomain 2 119"), std::string::npos) << out;
}

TEST_F(FlwirePeerTest, UnlinkingFailsTheWaitingRequestsAndRefusesLaterOnes) {
    link();
    WristPeer wrist(devices_);
    wrist.send(R"({"type": 1000})");
    wrist.send(R"({"type": 401})");
    ASSERT_TRUE(wrist.waitFor("sent ", 2)) << wrist.output();
    // Once the phone's daemon holds both, the link's end can only cancel the waits, not fail the sends.
    ASSERT_TRUE(testing_support::eventually([&] { return deliveredFromWrist() == 2; }));
    std::string out;
    ASSERT_EQ(devices_.run(Device::Wrist, "tellisctl", {"fault", "unlink"}, &out), 0) << out;
    ASSERT_TRUE(wrist.waitFor("FLDeviceConnectionErrorDomain 0 ", 2)) << wrist.output();
    wrist.send(R"({"type": 1000})");
    wrist.finish();
    EXPECT_EQ(wrist.exitStatus(), 0) << wrist.output();
    out = wrist.output();
    EXPECT_NE(out.find("error PING FLDeviceConnectionErrorDomain 0 "), std::string::npos) << out;
    EXPECT_NE(out.find("error OPEN_URL FLDeviceConnectionErrorDomain 0 "), std::string::npos) << out;
    EXPECT_NE(out.find("error PING FLDeviceConnectionErrorDomain 3 "), std::string::npos) << out;
}
