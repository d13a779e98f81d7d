// The phone as a device under test: its profile against goldens (a full phone, one without
// baseband, one without carrier; the presence entries from the checks on the simulated phone), the chip
// identifiers' hexadecimal, the battery serial's kind and the creation date's year.
#include "fixture.h"

#include <Gantrey/battery.h>
#include <Telwick/carrier.h>
#include <Tessivo/device_property.h>
#include <Tessivo/facts.h>
#include <Tessivo/power_source.h>

#include <testing/hardware_devices.h>

#include <foundation/json.h>
#include <foundation/path.h>

#include <fstream>
#include <iterator>

namespace engine_test {
namespace {

// Gives each test a phone with known facts, a carrier file and battery times, and compares its
// profile with stored JSON. The tests then remove or add single facts to see what changes.
class DeviceTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // UniqueChipID is stored as a number, so the tests can check its conversion to hexadecimal
        // text. DieId and the battery serial are left out on purpose, since the tests below need
        // to see them missing first.
        const std::pair<const char *, Value> facts[] = {
            {"UniqueDeviceID", Value("00008030-PHONE-0001")},
            {"UniqueChipID", Value(int64_t(0x1A2B3C4D5E))},
            {"UserAssignedDeviceName", Value("Phone")},
            {"InternationalMobileEquipmentIdentity", Value("356789012345678")},
            {"MobileEquipmentIdentifier", Value("35678901234567")},
            {"IntegratedCircuitCardIdentifier", Value("8901410000000000001")},
            {"WifiAddress", Value("a0:b1:c2:d3:e4:f5")},
            {"BluetoothAddress", Value("a0:b1:c2:d3:e4:f6")},
            {"BasebandFirmwareVersion", Value("5.00.01")},
            {"ModelNumber", Value("MX9A2")},
            {"DeviceColor", Value("1")},
            {"CPUArchitecture", Value("arm64e")},
            {"MLBSerialNumber", Value("MLB-0001")},
            {"BatteryCurrentCapacity", Value(80)},
            {"BatteryIsCharging", Value(true)},
            {"BuildVersion", Value("17A100")},
            {"DiskUsage", Value::dictionary({{Tessivo::kTotalDataCapacityKey, int64_t(64000000000)},
                                             {Tessivo::kTotalDataAvailableKey, int64_t(32000000000)}})},
        };
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs on
        // half-written facts.
        for (const auto &[key, value] : facts)
            ASSERT_TRUE(Tessivo::facts::set(Tessivo::facts::File::DeviceProperties, key, value).ok());
        writePlist(Telwick::kCarrierPath, Value::dictionary({{"CarrierName", "Carrier"}}));
        ASSERT_TRUE(Gantrey::control::setBatteryUsageTimes(3600, 7200).ok());
        phone_->setDeviceID(std::string(kPhoneID));
    }
    // The ASSERT macros require a function that returns void, and a failure leaves just this
    // helper: SetUp carries on with its next line.
    static void writePlist(const char *path, const Value &value) {
        auto bytes = platform::plist::write(value, platform::plist::Format::XML);
        ASSERT_TRUE(bytes.ok());
        // The folder is created first because the write needs an existing parent directory.
        ASSERT_TRUE(platform::files::createFolder(platform::deletingLastPathComponent(path)).ok());
        ASSERT_TRUE(platform::files::writeAtomically(path, *bytes).ok());
    }
    // The profile with its one varying entry, the uptime, fixed.
    Value profile() {
        Value profile = phone_->profile();
        // The uptime appears twice, at the top level and in the first entry of the "profile" list,
        // and both must be fixed or the comparison would change from run to run.
        profile.set("systemUptime", "UPTIME");
        Value components = profile["profile"];
        // The list is reached through a const pointer, so a new array is built with the first
        // entry altered and the others copied in order. A missing or empty list leaves the profile
        // as it is.
        if (const auto *list = components.asArray(); list && !list->empty()) {
            Value fixed = Value::array();
            for (size_t i = 0; i < list->size(); ++i) {
                Value entry = (*list)[i];
                if (i == 0)
                    entry.set("systemUptime", "UPTIME");
                fixed.append(std::move(entry));
            }
            profile.set("profile", std::move(fixed));
        }
        return profile;
    }
    static Value golden(const char *name) {
        std::ifstream in(std::string(DIAGNOSTICS_ENGINE_FIXTURES) + "/" + name);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto value = platform::json::read(text);
        // A golden that is missing or malformed yields an empty Value, so the comparison fails
        // with the actual profile printed instead of the test crashing.
        return value.ok() ? std::move(value).value() : Value();
    }
    void expectGolden(const char *name) {
        const Value actual = profile();
        const Value expected = golden(name);
        // The message prints the actual profile as JSON, which can be set beside the golden file
        // to find the difference.
        EXPECT_EQ(actual, expected) << name << ":\n" << platform::json::write(actual).valueOr("?");
    }
};

// The steps build on each other: the baseband version stays removed when the carrier file goes, so
// the third golden lacks both. Reordering them would call for other golden files.
TEST_F(DeviceTest, TheProfilesMatchTheirGoldens) {
    // The presence runs check the simulated phone; their samples reach the main operation queue.
    ASSERT_TRUE(testing_hardware::installDevice("phone").ok());
    platform::Queue::startMainLoopThread();
    expectGolden("profile-full.json");
    ASSERT_TRUE(
        Tessivo::facts::remove(Tessivo::facts::File::DeviceProperties, "BasebandFirmwareVersion").ok());
    expectGolden("profile-no-baseband.json");
    ASSERT_TRUE(platform::files::removeItem(Telwick::kCarrierPath).ok());
    expectGolden("profile-no-baseband-no-carrier.json");
    platform::Queue::stopMainLoopThread();
}

TEST_F(DeviceTest, ChipIdentifiersAreLowerCaseHexadecimalAndTheBatterySerialOnlyText) {
    // One reference serves the whole test although the facts change in between, so this also
    // checks that each call reads the current fact and not a stored copy.
    const auto &serials = phone_->serialNumbers();
    EXPECT_EQ(serials.ECID(), "1a2b3c4d5e");
    // No DieId has been set yet, and a missing number reads as 0.
    EXPECT_EQ(serials.dieID(), "0");
    ASSERT_TRUE(
        Tessivo::facts::set(Tessivo::facts::File::DeviceProperties, "DieId", Value(int64_t(-1))).ok());
    // The stored -1 is formatted as an unsigned 64-bit number: all bits set gives sixteen f
    // digits, with no minus sign.
    EXPECT_EQ(serials.dieID(), "ffffffffffffffff");
    EXPECT_EQ(serials.battery(), Value::null());
    ASSERT_TRUE(
        Tessivo::facts::set(Tessivo::facts::File::PowerSource, Tessivo::kPowerSourceSerialKey, Value(7))
            .ok());
    // The serial is now present but is the number 7; it must give null, not the text "7".
    EXPECT_EQ(serials.battery(), Value::null());
    ASSERT_TRUE(
        Tessivo::facts::set(Tessivo::facts::File::PowerSource, Tessivo::kPowerSourceSerialKey, Value("BAT-1"))
            .ok());
    EXPECT_EQ(serials.battery(), Value("BAT-1"));
}

TEST_F(DeviceTest, TheCreationDateNamesTheCalendarYearAroundNewYear) {
    // 12/29/2025 12:00 GMT belongs to the first week of 2026.
    platform::Clock::setDate(platform::Date{788702400.0});
    EXPECT_EQ(phone_->createdAtDateString(), Value("12/29/2025 12:00:00 +0000"));
}

} // namespace
} // namespace engine_test
