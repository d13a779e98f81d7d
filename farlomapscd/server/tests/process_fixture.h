// The daemon as its launcher starts it, on the phone of two paired roots with their launchers and
// messaging daemons on the shared virtual clock (the first wrist payload launches it), and what its
// process tests read: the answers the wrist's end printed and the phone's logs.
#pragma once

#include <FLCServer/server.h>

#include <Hendrow/sync_manager.h>
#include <Skorvath/defaults.h>
#include <Skorvath/pellit_interface.h>
#include <Skorvath/resource_folders.h>
#include <foundation/preferences.h>
#include <xpc/event_stream.h>

#include <flwire/wrist_process.h>
#include <testing/eventually.h>
#include <testing/paired_devices.h>

#include <gtest/gtest.h>

#include <string>

namespace flc_process_test {

using Device = testing_support::PairedDevices::Device;
using platform::Value;

// The lines "<prefix><round trip>s<suffix>".
inline size_t answers(const std::string &out, const std::string &prefix, const std::string &suffix) {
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
        ASSERT_TRUE(
            flwire_testing::entitleForMapsProxy(devices_, Device::Phone, "farlomapscd", {kHDWService}));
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
        addPhoneServices();
        ASSERT_TRUE(devices_.startLinked(&why)) << why;
        ASSERT_TRUE(testing_support::eventually([&] {
            std::string listed;
            return devices_.run(Device::Wrist, "tellisctl", {"devices"}, &listed) == 0 &&
                   listed.find(" connected") != std::string::npos;
        }));
    }
    // What a test adds to the phone before its launcher starts.
    virtual void addPhoneServices() {}
    std::string phoneLog() {
        return devices_.launcherLog(Device::Phone) +
               devices_.root(Device::Phone).readFile("/var/log/com.corvane.farlomapscd.log") +
               devices_.root(Device::Phone).readFile("/var/log/system.log");
    }

    testing_support::PairedDevices devices_;
};

} // namespace flc_process_test
