// The base report: identifiers behind a hung or empty property service, the system-log excerpt and
// its time-out latch, the system, kernel and system-identifier lines.
#include "fixture.h"

#include <Faultscribe/error_report.h>

#include <testing/gate.h>

#include <foundation/clock.h>
#include <foundation/testing.h>

namespace faultscribe_tests {

namespace {

using Faultscribe::CorvaneErrorReport;

// Drives the base report through its identifiers, log excerpt and version lines while the services
// behind them answer, stay empty, fail or hang. A hang is staged by holding a query or a guarded
// step, and the placeholder text is checked while it is held. One overrun sets a latch that is
// shared beyond the single report and turns off later guarded steps. Held work has to be let go
// and drained before its test ends, because it refers to objects on the test's stack.
class ErrorReportTest : public ReportTest {};

TEST_F(ErrorReportTest, DeviceIDAnswersPlaceholdersForAHungOrEmptyServiceAndKeepsTheFirstAnswer) {
    CorvaneErrorReport empty("crash");
    setProperty("InverseDeviceID", platform::Value(std::string()));
    EXPECT_EQ(empty.deviceID(), Faultscribe::kDeviceIDMissing);

    setProperty("InverseDeviceID", platform::Value(std::string("abc123")));
    CorvaneErrorReport hung("crash");
    auto before = platform::Clock::monotonic();
    // The report already exists here, so the time-out below shows that the property is queried on
    // the first deviceID() call and not in the constructor.
    Tessivo::testkit::holdNextQuery();
    EXPECT_EQ(hung.deviceID(), Faultscribe::kDeviceIDTimedOut);
    EXPECT_GE(platform::Clock::monotonic() - before, std::chrono::seconds(2));
    Tessivo::testkit::releaseHeldQuery();
    // Lets the late answer arrive. The report must still give its first result, while the new
    // report below asks again.
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(hung.deviceID(), Faultscribe::kDeviceIDTimedOut);

    CorvaneErrorReport answered("crash");
    EXPECT_EQ(answered.deviceID(), "abc123");
    EXPECT_EQ(answered.incidentID(), answered.incidentID());
    // 36 characters are 32 hex digits and four dashes; the next check rules out lower-case digits.
    EXPECT_EQ(answered.incidentID().size(), 36u);
    EXPECT_EQ(answered.incidentID().find_first_of("abcdef"), std::string::npos);
}

TEST_F(ErrorReportTest, SyslogExcerptIsEmptyOnConsumerDevicesAndSaysNoneFound) {
    writeSyslog({{42, "hello"}});
    CorvaneErrorReport report("crash");
    EXPECT_EQ(report.syslogForPid(42, "Filtered syslog:\n"), "");
    // The same report object is used on, so the kind of install is looked up on each call.
    internalInstall();
    EXPECT_EQ(report.syslogForPid(7, "Filtered syslog:\n"), "Filtered syslog:\nNone found\n\n");
    std::string text = report.syslogForPid(42, "P:\n");
    EXPECT_EQ(text.rfind("P:\n", 0), 0u) << text;
    EXPECT_NE(text.find(" app[42]: <Error> hello\n\n"), std::string::npos) << text;
}

TEST_F(ErrorReportTest, SyslogExcerptKeepsTheLast256MatchesOldestFirst) {
    internalInstall();
    std::vector<std::pair<pid_t, std::string>> records;
    // Odd numbers belong to pid 42 and even ones to pid 43, 150 records each.
    for (int i = 0; i < 300; ++i)
        records.push_back({i % 2 ? 42 : 43, "m" + std::to_string(i)});
    writeSyslog(records);
    CorvaneErrorReport report("crash");
    std::string all = report.syslogForPid(0, "");
    // 256 records and the blank line that closes the excerpt make 257 line ends. Of 300 records
    // the first 44 drop out, so m43 is gone and m44 is the oldest left.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 257);
    EXPECT_EQ(all.find("<Error> m43\n"), std::string::npos);
    size_t first = all.find("<Error> m44\n"), last = all.find("<Error> m299\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, last);
    std::string one = report.syslogForPid(43, "");
    // 150 matches and the closing blank line. They all fit because the limit counts matches, not
    // records read.
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 151);
    EXPECT_EQ(one.find("m1\n"), std::string::npos);

    // A store in memory gives every match, forwards.
    platform::log::store::testkit::setStoreMode(platform::log::store::StoreMode::Memory);
    std::string memory = report.syslogForPid(0, "");
    // All 300 records and the closing line: the limit of 256 does not apply to this store.
    EXPECT_EQ(std::count(memory.begin(), memory.end(), '\n'), 301);
    EXPECT_LT(memory.find("<Error> m0\n"), memory.find("<Error> m299\n"));
}

TEST_F(ErrorReportTest, AnOverrunSyslogReadLatchesEveryLaterGuardedStep) {
    internalInstall();
    testing_support::Gate gate;
    Faultscribe::testkit::holdStep("syslog", gate);
    CorvaneErrorReport report("crash");
    EXPECT_EQ(report.syslogForPid(0, "P:\n"), "\nTimeout reading syslog\n\n");
    EXPECT_TRUE(CorvaneErrorReport::timeoutLatched());
    // The held step still uses the local gate, so it has to finish before the test returns.
    openAndDrain({&gate});
    // Once the latch is set, the log is not read and even the heading is left out.
    EXPECT_EQ(report.syslogForPid(0, "P:\n"), "\n");
    bool ran = false;
    CorvaneErrorReport::logSafely([&] { ran = true; });
    EXPECT_FALSE(ran);
}

TEST_F(ErrorReportTest, AnOverrunLogSafelyStepSetsTheLatch) {
    testing_support::Gate gate;
    // The result tells whether the step ran out of time, so one that ends at once gives false and
    // leaves the latch alone.
    EXPECT_FALSE(CorvaneErrorReport::executeWithTimeout(2000, [] {}));
    CorvaneErrorReport::logSafely([&gate] { gate.pass(); });
    EXPECT_TRUE(CorvaneErrorReport::timeoutLatched());
    openAndDrain({&gate});
}

TEST_F(ErrorReportTest, SystemIDNeedsTheCarrierBundle) {
    setProperty("UniqueDeviceID", platform::Value(std::string("U1")));
    EXPECT_EQ(CorvaneErrorReport::systemIDWithDescription(true), "");
    EXPECT_EQ(CorvaneErrorReport::systemIDWithDescription(false), "");
    // The presence of the bundle is what counts; the file in it is empty.
    env_.root().writeFile(std::string(Faultscribe::kCarrierSettingsBundle) + "/Info.plist", "");
    EXPECT_EQ(CorvaneErrorReport::systemIDWithDescription(true), "UDID:                U1\n");
    EXPECT_EQ(CorvaneErrorReport::systemIDWithDescription(false), "U1");
    setProperty("UniqueDeviceID", platform::Value(int64_t{5}));
    EXPECT_EQ(CorvaneErrorReport::systemIDWithDescription(false), "ERROR UDID was not a string");
    ASSERT_TRUE(Tessivo::testkit::remove(Tessivo::testkit::File::DeviceProperties, "UniqueDeviceID").ok());
    EXPECT_EQ(CorvaneErrorReport::systemIDWithDescription(false), "UDID was null");
}

TEST_F(ErrorReportTest, VersionsPreferTheServerDictionaryAndMissingFieldsReadQuestionMarks) {
    EXPECT_EQ(CorvaneErrorReport::systemVersionDescription(), "??? ??? (??\?)");
    systemVersion("Halvet OS", "9.1", "13A1");
    EXPECT_EQ(CorvaneErrorReport::systemVersionDescription(), "Halvet OS 9.1 (13A1)");
    // This dictionary has only a product name. The other fields are not filled in from the
    // system's dictionary, so they read as question marks.
    env_.root().writeFile("/System/Library/ServerVersion.plist",
                          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductName</key>"
                          "<string>Server</string></dict></plist>");
    EXPECT_EQ(CorvaneErrorReport::systemVersionDescription(), "Server ??? (??\?)");
}

TEST_F(ErrorReportTest, FailingKernelQueriesGiveNeutralValues) {
    CorvaneErrorReport report("crash");
    kernel::testkit::setSystemInfo(kernel::SystemInfo{"Lumbrel5,3", "Kernel 1", false, false});
    EXPECT_TRUE(report.isLumbrel());
    EXPECT_EQ(report.hardwareModel(), "Lumbrel5,3");
    EXPECT_EQ(CorvaneErrorReport::kernelVersionDescription(), "Kernel 1");
    kernel::testkit::setSystemInfo(kernel::SystemInfo{"\xff\xfe", "", true, true});
    EXPECT_FALSE(report.isLumbrel());
    EXPECT_TRUE(env_.log().contains("unable to run sysctl hw.machine"));
    EXPECT_EQ(report.hardwareModel(), "");
    EXPECT_EQ(CorvaneErrorReport::kernelVersionDescription(), std::nullopt);
    // The queries succeed this time, but the bytes are not valid UTF-8, so the model still comes
    // back empty.
    kernel::testkit::setSystemInfo(kernel::SystemInfo{"\xff\xfe", "", false, false});
    EXPECT_EQ(report.hardwareModel(), "");
}

} // namespace

} // namespace faultscribe_tests
