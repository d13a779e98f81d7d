// A phone and its wrist device: each root's launcher runs its own programs, and both follow the
// one virtual clock the test moves.
#include <testing/paired_devices.h>

#include <xpc/activity.h>

#include <foundation/clock.h>
#include <foundation/plist.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

using testing_support::PairedDevices;
using Device = PairedDevices::Device;
using namespace platform::xpc;

namespace {

// A service whose program runs the activity "test.tick" an hour after the launcher loads it (less
// its grace period), and records each run in the root's activity history.
platform::Value tickerConfig() {
    using platform::Value;
    return Value::dictionary(
        {{"name", "ticker"},
         {"program", PairedDevices::program("xpc-echo-service")},
         {"arguments", Value::array({"--activity", "test.tick", "test.echo.ticker"})},
         {"services", Value::array({"test.echo.ticker"})},
         {"activities",
          Value::dictionary({{"test.tick", Value::dictionary({{XPC_ACTIVITY_INTERVAL, 3600},
                                                              {XPC_ACTIVITY_GRACE_PERIOD, 600},
                                                              {XPC_ACTIVITY_REPEATING, true}})}})}});
}

// When the activity last ran in the device's root, as its history file says.
std::optional<platform::Date> lastTick(PairedDevices &devices, Device device) {
    std::ifstream in(devices.root(device).hostPath("/var/db/xpc/activities.plist"), std::ios::binary);
    platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        return std::nullopt;
    auto history = platform::plist::readValue(bytes);
    return history.ok() ? (*history)["test.tick"].asDate() : std::nullopt;
}

TEST(PairedDevicesTest, BothLaunchersRunTheirProgramsOnTheOneVirtualClock) {
    const platform::Date start{800000000};
    PairedDevices devices(start);
    EXPECT_NE(devices.root(Device::Phone).path(), devices.root(Device::Wrist).path());
    for (Device device : {Device::Phone, Device::Wrist}) {
        devices.addService(device, "ticker.plist", tickerConfig());
        std::string why;
        ASSERT_TRUE(devices.startLauncher(device, &why)) << why;
    }
    EXPECT_FALSE(lastTick(devices, Device::Phone));
    EXPECT_FALSE(lastTick(devices, Device::Wrist));

    platform::Clock::advance(platform::seconds(3000));
    std::optional<platform::Date> phone, wrist;
    for (int i = 0; i < 20000000 && !(phone && wrist); ++i) {
        phone = lastTick(devices, Device::Phone);
        wrist = lastTick(devices, Device::Wrist);
        std::this_thread::yield();
    }
    ASSERT_TRUE(phone) << devices.launcherLog(Device::Phone);
    ASSERT_TRUE(wrist) << devices.launcherLog(Device::Wrist);
    EXPECT_GE(phone->secondsSinceReferenceDate, start.secondsSinceReferenceDate + 3000);
    EXPECT_GE(wrist->secondsSinceReferenceDate, start.secondsSinceReferenceDate + 3000);
}

} // namespace
