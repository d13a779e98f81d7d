// Bluetooth: mode and level, the other level entries kept, the daemon signalled only when it is this
// device's; and the program under xpclaunch switching the stand-in daemon's logging.
#include <Bluetooth/SDQBluetoothExtension.h>

#include <LogAgents/standin_script.h>
#include <SondexStandins/process_test.h>
#include <SondexStandins/processes.h>

#include <foundation/files.h>
#include <foundation/preferences.h>

#include <testing/eventually.h>

#include <gtest/gtest.h>

#include <unistd.h>

using platform::Value;

namespace {

// Members are initialised in order, so the device environment is in place before make runs, and it
// is torn down after the extension.
class BluetoothTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    std::shared_ptr<SDQBluetoothExtension> extension_ = SDQBluetoothExtension::make();
};

TEST_F(BluetoothTest, OnOnlyInDiagnosticModeAtNoticeAndOtherLevelsStay) {
    EXPECT_FALSE(extension_->isLoggingEnabled());
    // Mode on but level "Error": the mode alone must not count as logging. The "HCI" entry is
    // there to show what a switch leaves alone.
    ASSERT_TRUE(platform::preferences::setValues(
                    {{"DiagnosticMode", Value(true)},
                     {"DefaultLevel",
                      Value::dictionary({{"DefaultLevel", Value("Error")}, {"HCI", Value("Debug")}})}},
                    {}, kSDQBluetoothPreferenceDomain)
                    .ok());
    EXPECT_FALSE(extension_->isLoggingEnabled());
    extension_->enableLogging();
    EXPECT_TRUE(extension_->isLoggingEnabled());
    platform::preferences::resetCache();
    EXPECT_EQ(platform::preferences::copyValue("DefaultLevel", kSDQBluetoothPreferenceDomain),
              Value::dictionary({{"DefaultLevel", Value("Notice")}, {"HCI", Value("Debug")}}));
    // Turns the mode off and puts the level back to "Error"; either one would already make
    // isLoggingEnabled false.
    extension_->disableLogging();
    EXPECT_FALSE(extension_->isLoggingEnabled());
    EXPECT_EQ(platform::preferences::copyValue("DiagnosticMode", kSDQBluetoothPreferenceDomain),
              Value(false));
}

TEST_F(BluetoothTest, APidFileOfAnotherProcessGetsNoSignal) {
    // This test program is no "BluetoothHub".
    env_.root().writeFile("/private/var/run/BluetoothHub.pid", std::to_string(::getpid()) + "\n");
    // The pid file names this running test program, so a signal sent on the pid alone would reach
    // it, and SIGUSR2 ends a process by default. The name has to be compared first, leaving only a
    // log line.
    extension_->enableLogging();
    EXPECT_TRUE(env_.log().contains("signal_USR2: pid " + std::to_string(::getpid()) +
                                    " of /var/run/BluetoothHub.pid is not BluetoothHub of this device"));
    env_.log().clear();
    // The same file as written above, now by its device path without "/private"; with it gone, the
    // switch has no pid to signal and logs that instead.
    ASSERT_TRUE(platform::files::removeItem("/var/run/BluetoothHub.pid").ok());
    extension_->disableLogging();
    EXPECT_TRUE(env_.log().contains("signal_USR2: no pid in /var/run/BluetoothHub.pid"));
}

TEST_F(BluetoothTest, OnlyTheLogFilesThatExist) {
    EXPECT_TRUE(extension_->attachmentsWithParams(Value::dictionary()).empty());
    // Written in the opposite order to kLogFiles, and without the LE log, so the answer below
    // shows that the list's order decides and that a missing file is skipped.
    env_.root().writeFile("/private/var/mobile/Library/Logs/Bluetooth/BluetoothHub-hci.pklg", "hci");
    env_.root().writeFile("/private/var/mobile/Library/Logs/Bluetooth/BluetoothHub-latest.log", "latest");
    std::vector<std::string> names;
    for (const auto &item : SDQFlattenAttachments(extension_->attachmentsWithParams(Value::dictionary())))
        names.push_back(item->path.lastPathComponent());
    EXPECT_EQ(names, (std::vector<std::string>{"BluetoothHub-latest.log", "BluetoothHub-hci.pklg"}));
}

class BluetoothProcessTest : public sondex_testing::ExtensionProcessTest {};

TEST_F(BluetoothProcessTest, SwitchingSignalsTheDaemonOfThisDevice) {
    sondex_standins::Processes daemons(sondex_standins::buildDirOfThisProgram());
    std::string why;
    ASSERT_TRUE(daemons.startBluetoothHub(&why)) << why;
    startProgramsNamed({"Bluetooth"});
    ASSERT_TRUE(
        sondex_standins::call("com.corvane.Sondex.Bluetooth", SDQWire::Operation::EnableLogging).ok());
    // The signal is handled in another process, so its record can come after the call has
    // returned; hence the wait instead of a direct check.
    EXPECT_TRUE(
        testing_support::eventually([] { return logagents::loggedRequests("BluetoothHub").size() == 1; }));
    ASSERT_TRUE(
        sondex_standins::call("com.corvane.Sondex.Bluetooth", SDQWire::Operation::DisableLogging).ok());
    // One signal per switch: the enable above made the first record, the disable makes the second.
    EXPECT_TRUE(
        testing_support::eventually([] { return logagents::loggedRequests("BluetoothHub").size() == 2; }));
    EXPECT_EQ(logagents::loggedRequests("BluetoothHub")[0]["signal"], Value("USR2"));
}

} // namespace
