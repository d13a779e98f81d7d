// devicectl's commands in the test's process: facts set, removed and mistyped in their plain files,
// the lock and lock screen moving together, key-bag and device-management state, usage errors.
#include <gantreyd/device_control.h>
#include <gantreyd/testing.h>

#include <Dormath/device_control.h>
#include <Dormath/key_bag.h>
#include <Gantrey/battery.h>
#include <Gantrey/lock_screen.h>

#include <devicestate/record_file.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <sstream>

using platform::Value;

namespace {

// Each test hands devicectl's command function its arguments inside this process and then checks
// the effect from outside: in the plain files, or through the Dormath and Gantrey getters that
// other code would call. Nothing is spawned, so a command's exit status is simply the function's
// return value. The device environment is new for each test, but within a test the commands build
// on one another, so their order matters.
class DeviceControlTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    std::string out_, err_;

    // Both outputs are replaced on every call, so a check on out_ or err_ must come before the
    // next run().
    int run(const std::vector<std::string> &arguments) {
        std::ostringstream out, err;
        int status = gantreyd::devicectl::run(arguments, out, err);
        out_ = out.str();
        err_ = err.str();
        return status;
    }
};

TEST_F(DeviceControlTest, FactsAreSetRemovedAndMistypedInTheirFiles) {
    const char *device = "/System/Library/Tessivo/DeviceProperties.plist";
    // The steps form a chain, each starting from the value the one before it left. Mistyping turns
    // the text "F2LX" into the integer 1, and mistyping that integer gives the text "mistyped".
    // "twelve" fails as an integer with status 1 and leaves the earlier 12 in place. The unknown
    // name "toaster" is a usage error, status 2, and the key is still absent because the step
    // before removed it.
    struct Step {
        std::vector<std::string> command;
        int status;
        std::optional<Value> after; // the key "SerialNumber" afterwards (none: absent)
    } steps[] = {
        {{"fact", "set", "device", "SerialNumber", "F2LX"}, 0, Value("F2LX")},
        {{"fact", "mistype", "device", "SerialNumber"}, 0, Value(1)},
        {{"fact", "mistype", "device", "SerialNumber"}, 0, Value("mistyped")},
        {{"fact", "set", "device", "SerialNumber", "12", "--kind", "integer"}, 0, Value(12)},
        {{"fact", "set", "device", "SerialNumber", "twelve", "--kind", "integer"}, 1, Value(12)},
        {{"fact", "set", "device", "SerialNumber", "AAEC", "--kind", "data"},
         0,
         Value(platform::Data{0, 1, 2})},
        {{"fact", "remove", "device", "SerialNumber"}, 0, std::nullopt},
        {{"fact", "set", "toaster", "SerialNumber", "x"}, 2, std::nullopt},
    };
    for (const auto &step : steps) {
        // The two mistype steps give the same trace text, so only the expected value tells them
        // apart in a failure.
        SCOPED_TRACE(step.command[1] + " " + step.command.back());
        EXPECT_EQ(run(step.command), step.status) << err_;
        // The file is read afresh after every step, failed ones included, which shows that a
        // refused command leaves the old value standing. An absent key compares equal to nullopt.
        EXPECT_EQ(devicestate::value(device, "SerialNumber"), step.after);
    }
    // The word "yes" has to arrive in the file as a real boolean, not as text.
    ASSERT_EQ(run({"fact", "set", "power", "ExternalConnected", "yes", "--kind", "boolean"}), 0);
    EXPECT_EQ(devicestate::value("/System/Library/Tessivo/PowerSource.plist", "ExternalConnected"),
              Value(true));
    ASSERT_EQ(run({"fact", "set", "carrier", "CarrierName", "Telco"}), 0);
    ASSERT_EQ(run({"fact", "show", "carrier"}), 0);
    // The facts are shown as property-list XML, so the value is looked for inside its string
    // element.
    EXPECT_NE(out_.find("<string>Telco</string>"), std::string::npos) << out_;
}

TEST_F(DeviceControlTest, TheLockAndTheLockScreenMoveTogether) {
    // A new environment starts locked; without this the check after unlock could pass with no
    // change having happened.
    EXPECT_EQ(Dormath::DMHGetDeviceLockState(), Dormath::kDMHDeviceLocked);
    ASSERT_EQ(run({"unlock"}), 0) << err_;
    EXPECT_EQ(Dormath::DMHGetDeviceLockState(), Dormath::kDMHDeviceUnlocked);
    EXPECT_EQ(Dormath::DMHDeviceUnlockedSinceBoot(), 1);
    EXPECT_FALSE(Gantrey::lockScreenShown());

    // Puts the lock screen back up while the device stays unlocked, so that the lockstate command
    // below has something to take down.
    ASSERT_EQ(run({"lockscreen", "on"}), 0);
    EXPECT_TRUE(Gantrey::lockScreenShown());
    EXPECT_EQ(Dormath::DMHGetDeviceLockState(), Dormath::kDMHDeviceUnlocked) << "the lock screen alone";

    ASSERT_EQ(run({"lockstate", "3"}), 0);
    EXPECT_FALSE(Gantrey::lockScreenShown());
    ASSERT_EQ(run({"lockstate"}), 0);
    // The 1 is left from the unlock above: setting a lock state does not clear it, only the reboot
    // below does.
    EXPECT_EQ(out_, "lockstate 3 unlocked_since_boot 1\n");

    ASSERT_EQ(run({"reboot"}), 0);
    EXPECT_EQ(Dormath::DMHDeviceUnlockedSinceBoot(), 0);
    EXPECT_TRUE(Gantrey::lockScreenShown());
    EXPECT_EQ(run({"lockscreen", "sideways"}), 2);
}

TEST_F(DeviceControlTest, KeyBagDeviceManagementAndBatteryState) {
    ASSERT_EQ(run({"keybag", "flags", "4"}), 0);
    ASSERT_EQ(run({"keybag", "script", "change", "-3"}), 0);
    // The scripted -3 comes back as the result of this call, which is also the one call that the
    // counts below report.
    EXPECT_EQ(Dormath::DMHKeyBagChangeSystemGeneration(nullptr, Dormath::kDMHGenerationStart), -3);
    ASSERT_EQ(run({"keybag", "flags"}), 0);
    EXPECT_EQ(out_, "flags 4\n");
    ASSERT_EQ(run({"tamsk", "hold"}), 0);
    ASSERT_EQ(run({"battery", "120", "3600"}), 0);
    double usage = 0, standby = 0;
    Gantrey::GNTGetBatteryUsageTimes(&usage, &standby);
    EXPECT_EQ(usage, 120);
    EXPECT_EQ(standby, 3600);

    // Counts of the device's own services are read without gantreyd, which is not running here.
    EXPECT_EQ(run({"counts"}), 1);
    // Although the command fails with status 1, the counts it could read are still printed.
    // Another generation change earlier in this test would raise this number.
    EXPECT_NE(out_.find("Dormath DMHKeyBagChangeSystemGeneration 1\n"), std::string::npos) << out_;
    EXPECT_NE(err_.find("gantreyd cannot be reached"), std::string::npos) << err_;

    // Each of these has a known command word or none at all, and fails on its arguments: a
    // negative number, an unknown operation, a text where a number belongs, or something missing.
    for (const auto &wrong : std::vector<std::vector<std::string>>{{"keybag", "flags", "-1"},
                                                                   {"keybag", "script", "set", "1"},
                                                                   {"battery", "soon", "1"},
                                                                   {"tamsk"},
                                                                   {}}) {
        // The last case is an empty argument list, for which wrong[0] would be out of range.
        SCOPED_TRACE(wrong.empty() ? "(nothing)" : wrong[0]);
        EXPECT_EQ(run(wrong), 2);
    }
    EXPECT_EQ(run({"frobnicate"}), 2);
    EXPECT_NE(err_.find("unknown command"), std::string::npos);
}

} // namespace
