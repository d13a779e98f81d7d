// Ferrimond as the launchers start it on both devices: a transfer a local client asks for, the
// scheduled run, the listener's refusals, the idle server's end, disabled submission, and exit codes.
#include "process_fixture.h"

#include <atomic>

using namespace ferrimond_process_test;

namespace {

TEST_F(ProcessTest, AClientsRequestBringsTheWristsLogsToThePhone) {
    devices_.entitle(Device::Phone, Value::dictionary({{ferrimond::kClientEntitlement, true}}));
    devices_.root(Device::Wrist)
        .writeFile(kCrashFolder + "/hang.ips", ferrimond_test::kHangLine + "\nreport body\n");
    std::string why;
    ASSERT_TRUE(devices_.startLinked(&why)) << why;
    auto status = requestTransfer(10);
    // The phone's server is started by the connection; the wrist's client by the pending message.
    ASSERT_TRUE(waitFor([&] { return *status != -1; }));
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(readHost(host(Device::Phone, kPhoneDeviceFolder + "/hang.ips")),
              ferrimond_test::kHangLine + "\nreport body\n");
    EXPECT_FALSE(existsOn(Device::Wrist, kCrashFolder + "/hang.ips"));
    // Both programs end once the job has.
    EXPECT_TRUE(waitFor([&] { return launcherSaid(Device::Wrist, "Ferrimond (pid"); }));
    EXPECT_TRUE(waitFor([&] { return launcherSaid(Device::Phone, "Ferrimond (pid"); }));
    EXPECT_TRUE(launcherSaid(Device::Wrist, "exited with status 0"));
}

TEST_F(ProcessTest, WithTheWristAwayTheListenerAnswersTwoAndAnIdleServerEndsAfterHalfAnHour) {
    devices_.entitle(Device::Phone, Value::dictionary({{ferrimond::kClientEntitlement, true}}));
    devices_.root(Device::Phone)
        .writeFile("/var/mobile/Library/Preferences/com.corvane.Ferrimond.plist",
                   plistText(Value::dictionary({{"ConsoleLogLevel", 7}})));
    std::string why;
    ASSERT_TRUE(devices_.startLauncher(Device::Phone, &why)) << why;
    auto status = requestTransfer(10);
    ASSERT_TRUE(waitFor([&] { return *status != -1; }));
    EXPECT_EQ(*status, 2);
    client_->cancel();
    // The settings file lets the server say when it saw the client go (info level).
    ASSERT_TRUE(waitFor([&] { return programSaid(Device::Phone, "SRX XPCService: XPC client went away"); }));
    // Nothing more happens: the server leaves after 1,800 s without an event.
    for (int i = 0; i < 10; ++i) {
        platform::Clock::advance(platform::seconds(170));
        waitFor([] { return false; }, 1000);
    }
    EXPECT_FALSE(launcherSaid(Device::Phone, "Ferrimond (pid"));
    // Its last slice began when it had handled the client's going, a moment after that.
    for (int i = 0; i < 5 && !launcherSaid(Device::Phone, "exited with status 0"); ++i) {
        platform::Clock::advance(platform::seconds(110));
        waitFor([&] { return launcherSaid(Device::Phone, "exited with status 0"); }, 20000);
    }
    // Past its slice, a slow (sanitizer) build's program may still take a while of real time to end.
    EXPECT_TRUE(waitFor([&] { return launcherSaid(Device::Phone, "exited with status 0"); }));
    EXPECT_TRUE(launcherSaid(Device::Phone, "Ferrimond (pid"));
}

TEST_F(ProcessTest, AClientWithoutTheEntitlementIsRefused) {
    std::string why;
    ASSERT_TRUE(devices_.startLauncher(Device::Phone, &why)) << why;
    auto status = requestTransfer(10);
    ASSERT_TRUE(waitFor([&] { return *status != -1; }));
    EXPECT_EQ(*status, -200);
    EXPECT_TRUE(waitFor([&] { return programSaid(Device::Phone, "lacks entitlement"); }));
}

TEST_F(ProcessTest, ExitCodesOfTheCommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string output;
    } cases[] = {
        {{}, 1, "Usage: Ferrimond [server|client|clientDirect|ping|taskingId|requestLogTransfer"},
        {{"requestLogTransfer"}, 1, "Usage:"},
        {{"nonsense"}, 1, "Usage:"},
        {{"requestLogTransfer", "everything"}, 2, "Unknown log group mode: everything"},
        {{"metadata", "colour"}, 2, "Unknown metadata key: colour"},
        {{"metadata", "systemId"}, 2, "No value for systemId"},
        {{"metadata", "osBuild"}, 0, "1A1"},
        {{"metadata", "faultledgerKey"}, 0, kWristKey},
        {{"taskingId", "kov"}, 0, "Tasking ID for kov: -1"},
    };
    for (const auto &c : cases) {
        std::string output;
        EXPECT_EQ(devices_.run(Device::Wrist, "Ferrimond", c.arguments, &output), c.status) << output;
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
    }
}

TEST_F(ProcessTest, TheScheduledRunSendsMetadataAsksForTaskingAndSendsLogs) {
    devices_.root(Device::Wrist)
        .writeFile(kCrashFolder + "/hang.ips", ferrimond_test::kHangLine + "\nbody\n");
    std::string why;
    ASSERT_TRUE(devices_.startLinked(&why)) << why;
    // The phone keeps a folder for the device, so its tasking request is answered ("-1" for both).
    std::filesystem::create_directories(host(Device::Phone, kPhoneDeviceFolder));
    // The activity is due a day less its grace period after the launcher's start.
    for (int i = 0; i < 23 * 6 && !launcherSaid(Device::Wrist, "started Ferrimond"); ++i)
        platform::Clock::advance(platform::seconds(600));
    ASSERT_TRUE(waitFor([&] { return launcherSaid(Device::Wrist, "started Ferrimond"); }));
    ASSERT_TRUE(waitFor([&] { return existsOn(Device::Phone, kPhoneDeviceFolder + "/hang.ips"); }));
    ASSERT_TRUE(
        waitFor([&] { return existsOn(Device::Phone, kPhoneDeviceFolder + "/deviceMetadata.proxy"); }));
    EXPECT_TRUE(waitFor([&] { return !existsOn(Device::Wrist, kCrashFolder + "/hang.ips"); }));
    const std::string metadata = readHost(host(Device::Phone, kPhoneDeviceFolder + "/deviceMetadata.proxy"));
    for (const char *key :
         {"faultledger_key", "os_version", "currentTaskingIDByRouting", "proxyingDeviceTimeAtLastUpdate"})
        EXPECT_NE(metadata.find(key), std::string::npos) << key;
    EXPECT_TRUE(waitFor([&] { return launcherSaid(Device::Wrist, "exited with status 0"); }));
}

TEST_F(ProcessTest, WithSubmissionDisabledTheClientStartsNoJobAndSuspendsItsSchedule) {
    devices_.root(Device::Wrist)
        .writeFile("/var/mobile/Library/Preferences/com.corvane.Ferrimond.plist",
                   plistText(Value::dictionary({{"DisableLogSubmission", true}})));
    devices_.root(Device::Wrist)
        .writeFile(kCrashFolder + "/hang.ips", ferrimond_test::kHangLine + "\nbody\n");
    std::string why;
    ASSERT_TRUE(devices_.startLinked(&why)) << why;
    for (int i = 0; i < 23 * 6 && !launcherSaid(Device::Wrist, "started Ferrimond"); ++i)
        platform::Clock::advance(platform::seconds(600));
    ASSERT_TRUE(waitFor([&] { return launcherSaid(Device::Wrist, "started Ferrimond"); }));
    ASSERT_TRUE(waitFor([&] {
        return programSaid(Device::Wrist,
                           "Ignoring scheduled log transfer because logging submission disabled");
    }));
    // It stays for its 1,800 s slice, then suspends the schedule and ends.
    for (int i = 0; i < 10 && !programSaid(Device::Wrist, "schedule suspended"); ++i) {
        platform::Clock::advance(platform::seconds(500));
        waitFor([&] { return programSaid(Device::Wrist, "schedule suspended"); }, 20000);
    }
    EXPECT_TRUE(
        waitFor([&] { return programSaid(Device::Wrist, "Log submission disabled; schedule suspended"); }));
    EXPECT_TRUE(existsOn(Device::Wrist, kCrashFolder + "/hang.ips"));
    EXPECT_FALSE(existsOn(Device::Phone, kPhoneDeviceFolder + "/hang.ips"));
}

} // namespace
