// The daemon's car managers over the platform's radio libraries: cars found and unpaired through the
// paired-devices file, a withheld or failed session, and a car's network kept in the known networks
// with its password in the keychain.
#include <motraviad/car_managers.h>

#include <Motravia/service.h>

#include <Dormath/device_control.h>
#include <bluetooth/devices.h>
#include <bluetooth/testing.h>
#include <hardware/testing.h>
#include <security/testing.h>
#include <wifi/known_networks.h>

#include <foundation/clock.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

using platform::Value;

// Tests the Bluetooth and Wi-Fi car managers against the platform's radio libraries, with the
// radio scripted through its test kit. SetUp grants the keychain group, unlocks the device and
// writes a paired-devices file holding one car and one phone, which the Bluetooth tests then read
// and delete through the manager. The Wi-Fi test follows one network from saving to removal.
constexpr const char *kCar = "00:AA:BB:CC:DD:EE";
constexpr const char *kPhone = "00:AA:BB:CC:DD:01";

class RadioClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::security::testkit::setAccessGroups(std::vector<std::string>{"com.corvane.motrel.pairings"});
        ASSERT_TRUE(Dormath::control::unlock().ok());
        hardware::Simulator::shared().load(Value::dictionary({{"bluetooth", Value::dictionary()}}));
        // Both devices are connected and differ in address and service bits, 1 << 18 for the car
        // and 1 << 3 for the phone, so a manager that looked only at the connection would return
        // both.
        Value devices = Value::array(
            {Value::dictionary({{"address", kCar}, {"services", 1 << 18}, {"connected", true}}),
             Value::dictionary({{"address", kPhone}, {"services", 1 << 3}, {"connected", true}})});
        auto xml = platform::plist::writeXML(Value::dictionary({{"devices", devices}}));
        // The folder is made first because the file is written into it.
        ASSERT_TRUE(platform::files::createFolder("/var/db/bluetooth").ok());
        ASSERT_TRUE(platform::files::writeAtomically(bluetooth::kPairedDevicesFile, *xml).ok());
    }
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::VirtualAuto};
};

TEST_F(RadioClientsTest, CarsAreFoundAndUnpairedOverTheRadio) {
    auto manager = motraviad::makeBluetoothCarManager();
    EXPECT_EQ(manager->connectedCarBluetoothAddresses(), (std::set<std::string>{kCar}));
    EXPECT_FALSE(manager->unpairWithBluetoothAddress("00:00:00:00:00:00"));
    // An unknown address is refused without any deletion being recorded by the radio.
    EXPECT_TRUE(bluetooth::testkit::deletions().empty());
    // The radio's refusal must come back as false. It is lifted again so that the next attempt on
    // the same car can succeed.
    bluetooth::testkit::failDeletes(true);
    EXPECT_FALSE(manager->unpairWithBluetoothAddress(kCar));
    bluetooth::testkit::failDeletes(false);

    // After a failure event the manager attaches a new session and still answers.
    bluetooth::testkit::failSessions(3);
    EXPECT_TRUE(manager->unpairWithBluetoothAddress(kCar));
    EXPECT_EQ(bluetooth::testkit::deletions(), (std::vector<std::string>{kCar}));
    // The phone is still paired and connected, but it does not count as a car, so the set is
    // empty.
    EXPECT_TRUE(manager->connectedCarBluetoothAddresses().empty());
}

TEST_F(RadioClientsTest, ASessionThatNeverComesAnswersEmptyAfterTwentySeconds) {
    // Set before the manager is made, so that it cannot have attached a session earlier.
    bluetooth::testkit::withholdSession(true);
    auto manager = motraviad::makeBluetoothCarManager();
    // Taken from the platform's clock, which the environment runs in its VirtualAuto mode, and not
    // from the system's own.
    const auto before = platform::Clock::monotonic();
    EXPECT_TRUE(manager->connectedCarBluetoothAddresses().empty());
    EXPECT_GE(platform::Clock::monotonic() - before, std::chrono::seconds(20));
}

TEST_F(RadioClientsTest, ACarsNetworkIsKeptWithItsPasswordInTheKeychain) {
    auto manager = motraviad::makeWiFiCarManager();
    const Value credentials = Value::dictionary({{Motravia::kMVKCredentialsSSID, "CarNet"},
                                                 {Motravia::kMVKCredentialsPassword, "secret-1"},
                                                 {Motravia::kMVKCredentialsSecurityType, 2}});
    ASSERT_TRUE(manager->saveNetworkCredentials(credentials, "U1"));
    // Saving again under the same UUID must replace the network, not add one; the count of 1 below
    // depends on it.
    ASSERT_TRUE(manager->saveNetworkCredentials(credentials, "U1"));
    auto known = wifi::copyKnownNetworks();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_TRUE(wifi::networkIsWPA(known[0]));
    EXPECT_EQ(wifi::networkCopyPassword(known[0]), "secret-1");
    // A missing network becomes an empty value, so the comparison fails cleanly instead of reading
    // an empty optional.
    EXPECT_EQ(manager->networkForMotrelUUID("U1").value_or(Value())[Motravia::kMVKCredentialsSSID],
              Value("CarNet"));
    EXPECT_TRUE(manager->removeNetworkCredentialsForMotrelUUID("U1"));
    // Nothing is left under this UUID, so the second removal reports false.
    EXPECT_FALSE(manager->removeNetworkCredentialsForMotrelUUID("U1"));
}

} // namespace
