// Known networks: creation, properties and flags, the list file without passwords, and passwords in
// the keychain that stay on this device.
#include <wifi/known_networks.h>

#include <hardware/testing.h>
#include <security/testing.h>

#include <foundation/files.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

using platform::Value;
namespace kc = platform::security::keychain;

class KnownNetworksTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::security::testkit::setAccessGroups(std::vector<std::string>{"wifi-test"});
    }
    testing_support::DeviceEnvironment env_;
};

TEST_F(KnownNetworksTest, CreateFlagsAddAndRemove) {
    // The first value is no dictionary, the second has no name, and the third has a number as its
    // name.
    for (const Value &bad :
         {Value(), Value::dictionary({{"BSSID", "aa"}}), Value::dictionary({{"SSID_STR", 3}})})
        EXPECT_FALSE(wifi::networkCreate(bad)) << bad.description();
    // The single failure is used up by the next creation, so the one after it succeeds.
    hardware::Simulator::shared().fail("wifi.createNetwork", 1);
    EXPECT_FALSE(wifi::networkCreate(Value::dictionary({{"SSID_STR", "Car"}})));

    auto network = wifi::networkCreate(Value::dictionary({{"SSID_STR", "Car"}, {"password", "leak"}}));
    ASSERT_TRUE(network);
    wifi::networkSetProperty(*network, "MOTREL_UUID", "U1");
    wifi::networkSetWPA(*network);
    // WPA was set just before, so this also shows that setting WEP clears it.
    wifi::networkSetWEP(*network);
    EXPECT_TRUE(wifi::networkIsWEP(*network));
    EXPECT_FALSE(wifi::networkIsWPA(*network));
    // So far the network is only a handle in this process; nothing has written it to the list
    // file.
    EXPECT_TRUE(wifi::copyKnownNetworks().empty());
    EXPECT_FALSE(wifi::removeKnownNetwork(*network)) << "not known yet";

    ASSERT_TRUE(wifi::addKnownNetwork(*network));
    ASSERT_TRUE(wifi::addKnownNetwork(*network)) << "adding again replaces";
    auto known = wifi::copyKnownNetworks();
    ASSERT_EQ(known.size(), 1u);
    // known[0] is a new handle filled from the file, so this and the next checks show what was
    // really saved: the custom property and the flag, but not the password.
    EXPECT_EQ(wifi::networkGetProperty(known[0], "MOTREL_UUID"), Value("U1"));
    EXPECT_TRUE(wifi::networkIsWEP(known[0]));
    EXPECT_TRUE(wifi::networkGetProperty(known[0], "password").isNull());
    auto bytes = platform::files::readFile(wifi::kKnownNetworksFile);
    ASSERT_TRUE(bytes.ok());
    // Searching the raw bytes would find the password under whatever key it had been stored.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find("leak"), std::string::npos);

    // Removal goes by name, so a handle read from the file works as well as the one that was
    // added.
    EXPECT_TRUE(wifi::removeKnownNetwork(known[0]));
    EXPECT_TRUE(wifi::copyKnownNetworks().empty());
}

TEST_F(KnownNetworksTest, PasswordsInTheKeychain) {
    auto network = wifi::networkCreate(Value::dictionary({{"SSID_STR", "Car"}}));
    ASSERT_TRUE(network);
    EXPECT_FALSE(wifi::networkCopyPassword(*network));
    ASSERT_TRUE(wifi::networkSetPassword(*network, "first", false));
    ASSERT_TRUE(wifi::networkSetPassword(*network, "second", false));
    // The second set must replace the first password, not fail because one is already stored.
    EXPECT_EQ(wifi::networkCopyPassword(*network), "second");

    // The query names no account, so it matches every password under the service. Finding exactly
    // one shows that the second set left no extra item behind.
    Value items;
    ASSERT_EQ(kc::copyMatching(Value::dictionary({{kc::kClass, kc::kClassGenericPassword},
                                                  {kc::kAttrService, wifi::kPasswordService},
                                                  {kc::kReturnAttributes, true},
                                                  {kc::kMatchLimit, kc::kMatchLimitAll}}),
                               &items),
              platform::security::kStatusSuccess);
    ASSERT_EQ(items.size(), 1u);
    // Both sets passed false for syncable, which selects the accessibility that keeps the item on
    // this device.
    EXPECT_EQ(items.at(0)[kc::kAttrAccessible], Value(kc::kAccessibleAfterFirstUnlockThisDeviceOnly));

    EXPECT_TRUE(wifi::networkRemovePassword(*network));
    // The password is already gone, so there is nothing to delete and the answer is false.
    EXPECT_FALSE(wifi::networkRemovePassword(*network));
    EXPECT_FALSE(wifi::networkCopyPassword(*network));
}

} // namespace
