// Preference sync: keys written on the phone land in the wrist's own domain (and keys gone on the
// phone go there too), in an application's container when one is named, through both devices'
// daemons; a domain or container that is a path is refused on either side.
#include <FarloPreferencesSync/sync.h>

#include <Tellis/constants.h>

#include <appregistry/registry.h>

#include <foundation/plist.h>
#include <foundation/preferences.h>

#include <testing/device_environment.h>
#include <testing/paired_devices.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace platform;
using namespace FarloPreferencesSync;
using Device = testing_support::PairedDevices::Device;

namespace {

Value plistAt(const std::string &hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return plist::readValue(bytes).valueOr(Value());
}

// Installs the maps application, with its data container, in the device's application registry.
void installMaps(testing_support::PairedDevices &devices, Device device, const std::string &container) {
    devices.use(device);
    appregistry::ApplicationRecord maps;
    maps.identifier = "com.corvane.Maps";
    maps.executable = "Maps";
    maps.dataContainer = container;
    EXPECT_TRUE(appregistry::Registry::install(maps).ok());
    devices.use(Device::Phone);
}

// Yields, moving the shared clock on now and then, until `done` holds.
bool eventually(const std::function<bool()> &done) {
    for (int i = 0; i < 400000; ++i) {
        if (done())
            return true;
        if (i % 2000 == 1999)
            Clock::advance(std::chrono::milliseconds(50));
        std::this_thread::yield();
    }
    return done();
}

} // namespace

TEST(PreferenceSync, KeysLandOnTheWristAndAbsentKeysAreRemovedThereAlsoInAContainer) {
    testing_support::PairedDevices devices;
    std::string why;
    ASSERT_TRUE(devices.pairForMessaging(&why)) << why;
    installMaps(devices, Device::Phone, "/var/mobile/Containers/Data/Application/MAPS-PHONE");
    installMaps(devices, Device::Wrist, "/var/mobile/Containers/Data/Application/MAPS-WRIST");
    ASSERT_TRUE(devices.startLinked(&why)) << why;
    devices.use(Device::Phone);

    // The wrist already has a key the phone no longer has.
    devices.root(Device::Wrist)
        .writeFile("/var/mobile/Library/Preferences/com.corvane.SKV.plist",
                   std::string(*plist::writeXML(Value::dictionary({{"Stale", 1}, {"Other", 2}}))));
    FPSDomainAccessor skv("com.corvane.SKV");
    ASSERT_TRUE(skv.setObject("SKVMapLocalizeLabelsKey", Value(true)).ok());
    ASSERT_TRUE(preferences::setValue(
                    "DistanceUnits", Value("km"),
                    "/var/mobile/Containers/Data/Application/MAPS-PHONE/Library/Preferences/com.corvane.Maps")
                    .ok());
    FPSManager manager;
    ASSERT_TRUE(manager.synchronizeFarloDomain("com.corvane.SKV", {"SKVMapLocalizeLabelsKey", "Stale"}).ok());
    ASSERT_TRUE(
        manager.synchronizeFarloDomain("com.corvane.Maps", {"DistanceUnits"}, "com.corvane.Maps").ok());

    const std::string wristSKV =
        devices.root(Device::Wrist).hostPath("/var/mobile/Library/Preferences/com.corvane.SKV.plist");
    const std::string wristMaps = devices.root(Device::Wrist)
                                      .hostPath("/var/mobile/Containers/Data/Application/MAPS-WRIST/Library/"
                                                "Preferences/com.corvane.Maps.plist");
    ASSERT_TRUE(eventually([&] { return plistAt(wristSKV)["SKVMapLocalizeLabelsKey"] == Value(true); }));
    EXPECT_FALSE(plistAt(wristSKV).contains("Stale"));
    EXPECT_EQ(plistAt(wristSKV)["Other"], Value(2)); // keys not named stay
    ASSERT_TRUE(eventually([&] { return plistAt(wristMaps)["DistanceUnits"] == Value("km"); }));
    Clock::settle(); // the daemons' answers to this process have been taken in
}

TEST(PreferenceSync, PathsAndUnknownContainersAreRefusedOnEitherSide) {
    testing_support::DeviceEnvironment env;
    FPSManager manager;
    for (const char *domain : {"/tmp/evil", "../Library/x", "", ".hidden", "a/b"})
        EXPECT_FALSE(manager.synchronizeFarloDomain(domain, {"k"}).ok()) << domain;
    EXPECT_FALSE(manager.synchronizeFarloDomain("com.corvane.Maps", {"k"}, "../other").ok());
    EXPECT_FALSE(manager.synchronizeFarloDomain("com.corvane.Maps", {"k"}, "com.corvane.NotInstalled").ok());
    EXPECT_TRUE(env.log().contains("refused a preference sync"));

    // The wrist's side checks for itself what it is given.
    auto apply = [](Value request) { return applySync(request).ok(); };
    EXPECT_FALSE(
        apply(Value::dictionary({{"domain", "/var/mobile/x"}, {"values", Value::dictionary({{"a", 1}})}})));
    EXPECT_FALSE(
        apply(Value::dictionary({{"domain", "d"}, {"container", "/etc"}, {"values", Value::dictionary()}})));
    EXPECT_FALSE(apply(Value::dictionary(
        {{"domain", "big"}, {"values", Value::dictionary({{"blob", Value(Data(1u << 20, 0))}})}})));
    EXPECT_FALSE(std::filesystem::exists(env.root().hostPath("/var/mobile/Library/Preferences/big.plist")));
    EXPECT_TRUE(apply(Value::dictionary(
        {{"domain", "plain"}, {"values", Value::dictionary({{"a", 1}})}, {"removed", Value::array({"b"})}})));
    preferences::synchronize("plain");
    EXPECT_EQ(preferences::copyValue("a", "plain"), Value(1));
}
