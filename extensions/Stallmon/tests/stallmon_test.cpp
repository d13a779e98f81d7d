// Stallmon: the switch and its marker, the gate on switching, the hang reports; and the program.
#include <Stallmon/SDQStallmonExtension.h>

#include <ExtensionsCommon/crash_logs.h>
#include <SondexStandins/process_test.h>
#include <Tessivo/facts.h>

#include <foundation/files.h>
#include <foundation/preferences.h>

#include <gtest/gtest.h>

using platform::Value;

namespace {

// The path the tests look up to see whether tracing is on: present while the switch is on, gone
// once it is off.
constexpr const char *kMarker = "/var/mobile/Library/Caches/com.corvane.stallmon";

class StallmonTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    // Declared after env_, so it is built inside the test environment and destroyed before that
    // environment goes.
    std::shared_ptr<SDQStallmonExtension> extension_ = SDQStallmonExtension::make();
};

TEST_F(StallmonTest, OnThenOffLeavesTheKeyFalseAndNoMarker) {
    EXPECT_EQ(extension_->key(), "StallmonEnabled");
    EXPECT_FALSE(extension_->isLoggingEnabled());
    extension_->enableLogging();
    EXPECT_TRUE(extension_->isLoggingEnabled());
    EXPECT_TRUE(platform::files::exists(kMarker));
    extension_->disableLogging();
    EXPECT_FALSE(extension_->isLoggingEnabled());
    EXPECT_FALSE(platform::files::exists(kMarker));
    // Drops cached preferences so that the next read shows what was stored, not what this process
    // remembers having set.
    platform::preferences::resetCache();
    // Switching off stores an explicit false; a removed key would not equal Value(false) and would
    // fail here.
    EXPECT_EQ(platform::preferences::copyValue("StallmonEnabled", platform::preferences::kGlobalDomain),
              Value(false));
    extension_->disableLogging(); // no marker to remove: nothing happens
}

TEST_F(StallmonTest, SwitchingNeedsTheGateAndTheReportsAreTheHangReports) {
    // A fresh environment lacks the internal-install fact, so the gate starts closed; the same
    // call is true once the fact is set below.
    EXPECT_FALSE(extension_->canEnableLogging());
    ASSERT_TRUE(
        Tessivo::facts::set(Tessivo::facts::File::DeviceProperties, "corvane-internal-install", Value(true))
            .ok());
    EXPECT_TRUE(extension_->canEnableLogging());
    const std::string folder = kSDQUserCrashLogFolder;
    // "Maps-2026.ips" has no "-hang-" and must be left out. "Mail-HANG-1.IPS" shows that case does
    // not matter, and the ".synced" name that a further suffix is accepted. They are written out
    // of order, while the expected list is sorted: Mail, Maps, stacks.
    for (const char *name :
         {"Maps-hang-2026.ips", "Maps-2026.ips", "stacks-hang-x.ips.synced", "Mail-HANG-1.IPS"})
        env_.root().writeFile("/private" + folder + "/" + name, name);
    std::vector<std::string> names;
    for (const auto &item : SDQFlattenAttachments(extension_->attachmentsWithParams(Value::dictionary())))
        names.push_back(item->path.lastPathComponent());
    EXPECT_EQ(names, (std::vector<std::string>{"Mail-HANG-1.IPS", "Maps-hang-2026.ips",
                                               "stacks-hang-x.ips.synced"}));
}

class StallmonProcessTest : public sondex_testing::ExtensionProcessTest {};

// The calls go to the started program, so the marker seen here was made and removed by another
// process working on the same device root.
TEST_F(StallmonProcessTest, TheHostSwitchesTracingOnAndOff) {
    startProgramsNamed({"Stallmon"});
    ASSERT_TRUE(sondex_standins::call("com.corvane.Sondex.Stallmon", SDQWire::Operation::EnableLogging).ok());
    EXPECT_TRUE(platform::files::exists(kMarker));
    auto on = sondex_standins::call("com.corvane.Sondex.Stallmon", SDQWire::Operation::IsLoggingEnabled);
    ASSERT_TRUE(on.ok());
    EXPECT_EQ(SDQWire::decodeValue(*on).valueOr(Value()), Value(true));
    ASSERT_TRUE(
        sondex_standins::call("com.corvane.Sondex.Stallmon", SDQWire::Operation::DisableLogging).ok());
    EXPECT_FALSE(platform::files::exists(kMarker));
}

} // namespace
