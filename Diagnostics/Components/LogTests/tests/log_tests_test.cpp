// The sixteen log tests in the registry and their results, and the gas gauge they and the device
// profile read.
#include "log_fixture.h"

#include <VKRLogHistoryTests.h>
#include <VKRTestManager.h>

#include <Tallyhold/analytics.h>
#include <testing/hardware_battery.h>

#include <foundation/json.h>
#include <foundation/plist.h>

namespace logtests {
namespace {

// The device value sources are shared by the whole process, so this fixture replaces them with
// fixed answers and puts the saved ones back when it is destroyed.
class LogTestsTest : public LogFixture {
public:
    LogTestsTest() {
        auto &sources = VKRLogTestDeviceValueSources();
        // Must come before the assignments below, or the replacements would be what gets restored.
        saved_ = sources;
        sources.createdAtDateString = [](const VKRDevice &) { return Value("2026-01-01 00:00:00"); };
        sources.currentUsageTime = [](const VKRDevice &) { return Value(12.5); };
        sources.currentStandbyTime = [](const VKRDevice &) { return Value(-1.0); };
        sources.batteryLevel = [](const VKRDevice &) { return Value(80); };
        // The two version sources differ on purpose: test 3733 reports this one under
        // "deviceVersion", test 3737 the shorter one below.
        sources.systemVersion = [](const VKRDevice &) { return Value("17.2 build 21C62"); };
        sources.deviceVersion = [](const VKRDevice &) { return Value("17.2"); };
        sources.deviceType = [](const VKRDevice &) { return Value("Halvet7,1"); };
    }
    ~LogTestsTest() override { VKRLogTestDeviceValueSources() = saved_; }

    // Creates the test registered under the id and runs it as the manager's users would: setUp
    // first, then main, called directly so that the results are there on return. The completion
    // callback does nothing.
    std::shared_ptr<VKRTestOperation> run(int64_t id) {
        auto test = VKRTestManager().tests().at(id)();
        test->setUp(id, device_, Value::dictionary(), [] {});
        test->main();
        return test;
    }
    // For the well-formed texts of these tests only; the parse result is dereferenced unchecked.
    static Value json(const std::string &text) { return *json::read(text); }
    VKRLogTestDeviceValues saved_;
};

TEST_F(LogTestsTest, EveryTestAnswersItsSection) {
    // One log pair serves all the cases. The 20-day-old crash is past the limit and must appear in
    // no answer, while "Head" must appear in every "lines" list.
    writeLogs(
        "Head\n@-1d 10:00,109,crash\n@-20d 10:00,109,old\n@-1d 10:00,198,mem\n@-1d 10:00,ThermalLevel,3\n",
        "@-2d 10:00,1,full\n@-2d 10:00,backup,done\n");
    const std::string crash = dated("@-1d 10:00,109,crash"), mem = dated("@-1d 10:00,198,mem");
    const std::string full = dated("@-2d 10:00,1,full"), backup = dated("@-2d 10:00,backup,done");
    const std::string date = R"("logCreatedDate": "2026-01-01 00:00:00")";
    struct Case {
        int64_t id;
        std::string expected;
    };
    // Each test selects by its own identifiers: 3734 and 3735 find the 109 record, 3736 the 198
    // record and 3737 both. Where nothing matches, as for 2386, the headers alone are returned.
    // 2389 is null because no power source is installed, and 3743, whose answer is a file, has a
    // test of its own.
    const Case cases[] = {
        {3732, R"({"usage": {"currentUsageTime": 12.5, "currentStandbyTime": -1.0, "batteryLevel": 80, )" +
                   date + R"(, "lines": ["Head", ")" + full + R"("]}})"},
        {3733,
         R"({"version": {)" + date + R"(, "deviceVersion": "17.2 build 21C62", "deviceType": "Halvet7,1"}})"},
        {3734, R"({"appCrash": {)" + date + R"(, "lines": ["Head", ")" + crash + R"("]}})"},
        {3735, R"({"appHang": {)" + date + R"(, "lines": ["Head", ")" + crash + R"("]}})"},
        {3736, R"({"appMemory": {)" + date + R"(, "lines": ["Head", ")" + mem + R"("]}})"},
        {3737, R"({"unsupportedApp": {"deviceVersion": "17.2", "lines": ["Head", ")" + crash + R"(", ")" +
                   mem + R"("]}})"},
        {2386, R"({"shutdown": {)" + date + R"(, "lines": ["Head"]}})"},
        {3738, R"({"backup": {)" + date + R"(, "lines": ["Head", ")" + backup + R"("]}})"},
        {3745, R"({"backup": {)" + date + R"(, "lines": ["Head", ")" + backup + R"("]}})"},
        {3739, R"({"Quillet": {"lines": ["Head"]}})"},
        {3740, R"({"vispen": {"lines": ["Head"]}})"},
        {3741, R"({"callStatistics": {"lines": ["Head"]}})"},
        {3744, R"({"thermal": {"lines": ["Head", ")" + dated("@-1d 10:00,ThermalLevel,3") + R"("]}})"},
        {3742, R"({"fullCharge": {"lines": ["Head", ")" + full + R"("]}})"},
        {2389, R"({"battery": null})"},
    };
    // The class names come from the registry's own rows, so a factory bound to the wrong id shows
    // up as a mismatch.
    std::map<int64_t, std::string> classes;
    for (const auto &[id, name] : VKRTestManager::registryRows())
        classes[id] = name;
    for (const auto &c : cases) {
        auto test = run(c.id);
        EXPECT_EQ(test->className(), classes[c.id]) << c.id;
        // The expected text is parsed before comparing, so its spacing does not matter.
        EXPECT_EQ(test->results(), json(c.expected))
            << c.id << ": " << json::write(test->results()).valueOr("");
        // These tests answer through their results alone.
        EXPECT_FALSE(test->resultsFilename()) << c.id;
    }
    // Every history test answered from the one read of the two logs.
    EXPECT_EQ(device_->logging()->fileReads(), 2);
}

// The logs of testing/diaglogs: headers of both logs once, then the crash and hang records of the
// last 14 days in file order, the system log's first.
TEST_F(LogTestsTest, TheShippedLogsAnswerTheCrashHistory) {
    ASSERT_TRUE(testing_diaglogs::installLogs().ok());
    Value expected = Value::dictionary(
        {{"appCrash",
          Value::dictionary(
              {{"logCreatedDate", "2026-01-01 00:00:00"},
               {"lines", Value::array({"Corvane Support general log, format 3", "Date,LogId,Source,Detail",
                                       dated("@-3d 22:01:09,109,com.corvane.mail,crash EXC_BAD_ACCESS"),
                                       dated("@-13d 10:00:00,116,com.corvane.maps,hang 4.2s"),
                                       dated("@-1d 20:00:00,116,com.corvane.notes,hang 2.0s")})}})}});
    // The second run serves the failure message and happens only if the comparison fails.
    EXPECT_EQ(run(3734)->results(), expected) << json::write(run(3734)->results()).valueOr("");
}

TEST_F(LogTestsTest, PowerLogDataTestNamesTheArchiveAsItsResultFile) {
    ASSERT_TRUE(Tallyhold::testkit::installPowerLogModule().ok());
    auto test = run(3743);
    EXPECT_EQ(test->className(), "VKRPowerLogDataTest");
    // The results are an empty dictionary after success and failure alike, so it is the file name
    // that tells them apart.
    EXPECT_EQ(test->results(), Value::dictionary());
    ASSERT_TRUE(test->resultsFilename());
    EXPECT_TRUE(files::exists(*test->resultsFilename()));

    // The archive write breaks after a few bytes, and a test without an archive must name no file.
    Pakrel::testkit::failAtByte(EIO, 10);
    auto failed = run(3743);
    EXPECT_EQ(failed->results(), Value::dictionary());
    EXPECT_FALSE(failed->resultsFilename());
}

TEST_F(LogTestsTest, GasGaugeReadsThePowerSourceChargerAndPowerLog) {
    // No power source: nil, logged.
    EXPECT_EQ(run(2389)->results(), json(R"({"battery": null})"));
    EXPECT_TRUE(env_.log().contains("Could not find the IOPMPowerSource service"));

    // The nominal capacity is read from the top level, the full-charge capacity and cycle count
    // from inside BatteryData. "Other" must not reach the answer.
    ASSERT_TRUE(testing_hardware::installPowerSourceBattery(
                    Value::dictionary(
                        {{"NominalChargeCapacity", 3100},
                         {"BatteryData",
                          Value::dictionary({{"MaxCapacity", 2900}, {"CycleCount", 12}, {"Other", 1}})}}))
                    .ok());
    // The four bytes come back as the text "<0a1b2c3d>", in lower-case hex between angle brackets.
    ASSERT_TRUE(testing_hardware::installChargerLifetimeData(Value(Data{0x0a, 0x1b, 0x2c, 0x3d})).ok());
    // Repeated after each change to the charger, before the next read through the registry.
    registry::testkit::invalidateIterators();
    ASSERT_TRUE(Tallyhold::testkit::installPowerLogModule().ok());
    VKRLogUtilities logs;
    const Value withoutStatistics = json(R"({"lifetimeDataRaw": "<0a1b2c3d>", "nominalChargeCapacity": 3100,
                                             "fullChargeCapacity": 2900, "cycleCount": 12})");
    // The power-log module is loaded at the first query; without samples it answers nothing, and
    // the three statistics are absent.
    EXPECT_EQ(Tallyhold::testkit::powerLogModuleLoads(), 0);
    EXPECT_EQ(Value(*logs.getGasGaugeData()), withoutStatistics);
    EXPECT_EQ(Tallyhold::testkit::powerLogModuleLoads(), 1);

    ASSERT_TRUE(Tallyhold::testkit::seedBatterySample(Clock::now(), 2800).ok());
    ASSERT_TRUE(Tallyhold::testkit::seedBatterySample(Clock::now(), 2901).ok());
    // The same object sees the new samples, so the gauge is queried afresh on each call, unlike
    // the log lines and the aggregated data, which are kept.
    auto gauge = Value(*logs.getGasGaugeData());
    EXPECT_EQ(gauge["fullChargeCapacityMax"], Value(2901));
    EXPECT_EQ(gauge["fullChargeCapacityMin"], Value(2800));
    EXPECT_EQ(gauge["fullChargeCapacityAvg"], Value(2850)); // 2850.5 truncated
    EXPECT_EQ(Tallyhold::testkit::powerLogModuleLoads(), 1);

    // An answer without "fullChargeCapacityMin": -1 for it.
    Tallyhold::testkit::cannedAnswer(
        "BatteryQueryForCapacity",
        Value::Dictionary{{"fullChargeCapacityMax", 10}, {"fullChargeCapacityAvg", -1500}});
    gauge = Value(*logs.getGasGaugeData());
    EXPECT_EQ(gauge["fullChargeCapacityMin"], Value(-1));
    // A negative value in the answer passes unchanged, so the -1 above marks a missing key and is
    // not a lower limit.
    EXPECT_EQ(gauge["fullChargeCapacityAvg"], Value(-1500));

    // In a process whose module is missing: the statistics are absent, and one attempt is logged.
    Tallyhold::testkit::reset();
    ASSERT_TRUE(Tallyhold::testkit::dropPowerLogModule().ok());
    EXPECT_EQ(Value(*logs.getGasGaugeData()), withoutStatistics);
    // The count is taken after the first failing query and must stay the same after the second. It
    // is compared with itself because one attempt may log the text more than once.
    const size_t attempt = env_.log().count("power-log module cannot be loaded");
    EXPECT_EQ(Value(*logs.getGasGaugeData()), withoutStatistics);
    EXPECT_EQ(env_.log().count("power-log module cannot be loaded"), attempt);
    EXPECT_GE(attempt, 1u);

    // Any level of BatteryData → LifetimeData → Raw missing, or no charger: the empty string.
    const std::optional<Value> missing[] = {
        std::nullopt,
        Value::dictionary(),
        Value::dictionary({{"BatteryData", Value::dictionary()}}),
        Value::dictionary({{"BatteryData", Value::dictionary({{"LifetimeData", Value::dictionary()}})}}),
        Value::dictionary({{"BatteryData", Value::dictionary({{"LifetimeData", "flat"}})}}),
    };
    // Each round puts in a charger with other properties. The last has text where a dictionary
    // belongs, which must end the descent just as a missing key does.
    for (const auto &properties : missing) {
        ASSERT_TRUE(testing_hardware::installCharger(properties).ok());
        registry::testkit::invalidateIterators();
        EXPECT_EQ(logs.getLifetimeDataRaw(), "") << (properties ? properties->description() : "none");
    }
    ASSERT_TRUE(testing_hardware::removeCharger().ok());
    registry::testkit::invalidateIterators();
    EXPECT_EQ(logs.getLifetimeDataRaw(), "");
}

TEST_F(LogTestsTest, AggregatedStatisticsCoverTheLastFifteenDaysOnce) {
    int64_t today = Tallyhold::currentDay();
    // The window includes both ends: a row 15 days back is reported and one 16 days back is not,
    // so the answer for this name holds a single date.
    ASSERT_TRUE(Tallyhold::testkit::seedScalar("com.corvane.ubiquity.syncs", today - 15, 7).ok());
    ASSERT_TRUE(Tallyhold::testkit::seedScalar("com.corvane.ubiquity.syncs", today - 16, 9).ok());
    // Traffic and the lumvex counter are scaled down and lose their fraction, so -1500 becomes -1,
    // where rounding down would give -2, and 2048 becomes 2. The sync count of 7 is reported as it
    // is.
    ASSERT_TRUE(Tallyhold::testkit::seedScalar("netstats.counts.TCP.en0.KB", today, -1500).ok());
    ASSERT_TRUE(Tallyhold::testkit::seedScalar("netstats.counts.UDP.en0.KB", today, 4096).ok());
    ASSERT_TRUE(Tallyhold::testkit::seedScalar("com.corvane.lumvex.on", today, 2048).ok());
    ASSERT_TRUE(
        Tallyhold::testkit::seedDistribution("com.corvane.cltm.Temperature.soc", today, {30, 40}).ok());
    // Turns a day number into the date key used in the answer: day times 86400 is that day's
    // midnight in UTC, so day 1 gives 1970-01-02.
    auto dateOf = [](int64_t day) {
        return formatDate(Date::fromUnixSeconds(static_cast<double>(day * 86400)), "yyyy-MM-dd",
                          Locale::posix(), TimeZone::utc());
    };
    VKRLogUtilities logs;
    Value stats(logs.collectAggregatedData());
    EXPECT_EQ(stats["com.corvane.ubiquity.syncs"], Value::dictionary({{dateOf(today - 15), 7}}));
    EXPECT_EQ(stats["netstats.counts.TCP.en0.KB"], Value::dictionary({{dateOf(today), -1}})); // toward zero
    // This row was seeded for today, so its absence comes from its name and not from its age.
    EXPECT_FALSE(stats.contains("netstats.counts.UDP.en0.KB"));
    EXPECT_EQ(stats["com.corvane.lumvex.on"], Value::dictionary({{dateOf(today), 2}}));
    // A distribution gives a dictionary per day instead of one number: the samples 30 and 40 have
    // the mean 35 and the count 2.
    const Value &soc = stats["com.corvane.cltm.Temperature.soc"][dateOf(today)];
    EXPECT_EQ(soc["min"], Value(30.0));
    EXPECT_EQ(soc["max"], Value(40.0));
    EXPECT_EQ(soc["avg"], Value(35.0));
    EXPECT_EQ(soc["count"], Value(2));
    // Kept: a later row is not seen by the same object.
    ASSERT_TRUE(Tallyhold::testkit::seedScalar("com.corvane.ubiquity.late", today, 1).ok());
    EXPECT_EQ(Value(logs.collectAggregatedData()), stats);
}

// Late in a GMT day, where the device's zone has already begun the next one: the days and their
// dates are GMT's.
TEST_F(LogTestsTest, AggregatedDatesAreGMTsWhateverTheZone) {
    // Kiritimati is 14 hours ahead of GMT, so its calendar already shows 2 January while GMT is
    // still on 1 January. Formatting in local time would shift both dates by a day.
    Clock::advance(seconds(23.5 * 3600));
    ::setenv("TZ", "Pacific/Kiritimati", 1);
    // Read after the clock has moved, so that the seeded rows and the collection agree on what
    // today is.
    int64_t today = Tallyhold::currentDay();
    ASSERT_TRUE(Tallyhold::testkit::seedScalar("com.corvane.power.wake_reasons.rtc", today, 3).ok());
    ASSERT_TRUE(Tallyhold::testkit::seedScalar("com.corvane.power.wake_reasons.rtc", today - 15, 4).ok());
    // Collected while the zone is still set, by a new object that has nothing kept from before.
    Value stats(VKRLogUtilities().collectAggregatedData());
    ::unsetenv("TZ");
    // Fifteen days before 1 January is 17 December, so the oldest day of the window also crosses
    // the year's end correctly.
    EXPECT_EQ(stats["com.corvane.power.wake_reasons.rtc"],
              Value::dictionary({{"2026-01-01", 3}, {"2025-12-17", 4}}));
}

} // namespace
} // namespace logtests
