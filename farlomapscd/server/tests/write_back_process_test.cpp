// The daemon as its launcher starts it, with the phone's maps application connected: what the
// wrist's maps-support end writes back reaches the pins file and the maps application.
#include "process_fixture.h"

#include <Hendrow/records.h>
#include <foundation/plist.h>

namespace {

using namespace flc_process_test;

// Extends the server fixture with a stand-alone maps application on the phone, and gives the tests
// its log next to the daemon's.
class WriteBackProcessTest : public ServerProcessTest {
protected:
    // The maps application, started at load: its connection to the maps endpoint launches the daemon.
    void addPhoneServices() override {
        // The entitlement goes in before the service is added: with runAtLoad the program may
        // start at once and open the endpoint.
        ASSERT_TRUE(flwire_testing::entitle(devices_, Device::Phone, "mapsapp",
                                            Value::dictionary({{"com.corvane.farlomaps.xpc.Maps", true}})));
        devices_.addService(
            Device::Phone, "mapsapp.plist",
            Value::dictionary({{"name", "mapsapp"},
                               {"program", testing_support::PairedDevices::program("mapsapp")},
                               {"services", Value::array({"com.corvane.Maps.IPC"})},
                               {"runAtLoad", true}}));
    }
    // Reads the log afresh on each call, so a polling test sees the lines written since the last
    // look.
    std::string mapsApp() { return devices_.root(Device::Phone).readFile("/var/log/mapsapp.log"); }
};

TEST_F(WriteBackProcessTest, TheWristsPinsReachThePinsFileAndWithItsHistoryItemTheMapsApplication) {
    // Nothing is sent from the wrist until the daemon has accepted the maps application, so what
    // it passes on has a connection to go to.
    ASSERT_TRUE(testing_support::eventually([&] {
        return phoneLog().find("Accepted a connection to com.corvane.farlomaps.xpc.Maps") !=
               std::string::npos;
    })) << phoneLog()
        << mapsApp();
    ASSERT_TRUE(flwire_testing::entitleForMapsProxy(devices_, Device::Wrist, "wrist-maps", {kHDWService}));
    flwire_testing::WristPeer wrist(devices_, "wrist-maps", {"--script", "-"});
    // Each line is one script command, and the two together make up the "2 of 2" looked for below.
    for (const char *line :
         {R"(pins [{"identifier": "P1", "droppedPin": {"name": "Pier"}}])", R"(history {"query": "cafe"})"})
        wrist.send(line);
    wrist.finish();
    EXPECT_EQ(wrist.exitStatus(0.5), 0) << wrist.output() << phoneLog();
    EXPECT_EQ(flwire_testing::countOf(wrist.output(), "wrist-maps: 2 of 2 as expected"), 1u)
        << wrist.output();
    // The wrist's exit does not prove that the maps application has printed yet, so its log is
    // polled until both lines are there, in either order.
    EXPECT_TRUE(testing_support::eventually([&] {
        const std::string out = mapsApp();
        return out.find(R"(mapsapp: updateDroppedPin: {"name":"Pier"})") != std::string::npos &&
               out.find(R"(mapsapp: updateHistoryItem: {"query":"cafe"})") != std::string::npos;
    })) << mapsApp()
        << phoneLog();

    // Read once without polling: the pins must be on disk by the time the maps application has
    // shown both items.
    const std::string bytes =
        devices_.root(Device::Phone).readFile(flc::SyncFolders::platformDefault().pinsPath());
    auto pins = platform::plist::readValue(platform::Data(bytes.begin(), bytes.end()));
    ASSERT_TRUE(pins.ok()) << flc::SyncFolders::platformDefault().pinsPath();
    EXPECT_EQ((*pins)["PinsVersionKey"], Value(1));
    const auto *records = (*pins)["PinsKey"].asArray();
    // ASSERT ends the test here on a missing or wrongly sized list, which keeps the index below in
    // range.
    ASSERT_TRUE(records && records->size() == 1) << pins->description();
    // A record is stored as serialised bytes, not as a plist dictionary, so it is decoded before
    // its fields are compared with the script's P1 and Pier.
    auto pin = HDWPinStorage::initWithData(*(*records)[0].asData());
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->identifier, "P1");
    EXPECT_EQ(pin->droppedPin["name"].textOr(), "Pier");
}

} // namespace
