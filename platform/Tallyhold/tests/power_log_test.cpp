// The power log: events, the module loaded at the first query from the device root, and its two
// queries.
#include "fixture.h"

#include <Tallyhold/power_log.h>

#include <foundation/files.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::Value;
namespace powerlog = Tallyhold::powerlog;
namespace testkit = Tallyhold::testkit;

// Logs events and seeds battery samples, then asks the power log through its query call, which
// finds its module in the device root. Each test therefore starts with the module installed, and a
// failed install stops it before its body runs. Whether the module was tried is state of the
// process: the load counter shows it and testkit::reset() clears it, standing in for a new
// process. An empty optional is how a query says that it has no answer.
class PowerLogTest : public TallyholdTest {
protected:
    void SetUp() override { ASSERT_TRUE(testkit::installPowerLogModule().ok()); }

    static std::optional<Value::Dictionary> capacity() {
        return powerlog::query(powerlog::kPowerLogQueryCategory, powerlog::kBatteryQueryForCapacity);
    }
    static std::optional<Value::Dictionary> safeLogFile(Value::Dictionary parameters) {
        return powerlog::query(powerlog::kPowerLogQueryCategory, powerlog::kSafeLogFile, parameters);
    }
};

TEST_F(PowerLogTest, EventsKeepClientNamePayloadAndTime) {
    const Value::Dictionary start{
        {"state", Value("start")}, {"activityCount", Value(3)}, {"resuming", Value(true)}};
    ASSERT_TRUE(powerlog::logRegisteredEvent(43, "InitialSync", start).ok());
    // Separates the two time stamps: 1767225600 for the first event and 1767225690 for the second.
    platform::Clock::advance(platform::seconds(90));
    ASSERT_TRUE(powerlog::logRegisteredEvent(43, "InitialSync", {{"state", Value("end")}}).ok());
    // An empty name is refused and leaves nothing behind, which is why exactly two events are
    // expected below.
    EXPECT_FALSE(powerlog::logRegisteredEvent(43, "", {}).ok());

    auto events = testkit::powerLogEvents();
    ASSERT_TRUE(events.ok());
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[0].client, 43);
    EXPECT_EQ((*events)[0].name, "InitialSync");
    EXPECT_EQ((*events)[0].payload, Value(start));
    EXPECT_DOUBLE_EQ((*events)[0].time, 1767225600.0);
    EXPECT_DOUBLE_EQ((*events)[1].time, 1767225690.0);
    EXPECT_EQ((*events)[1].payload, Value::dictionary({{"state", "end"}}));
}

TEST_F(PowerLogTest, TheModuleIsLoadedAtTheFirstQueryOnly) {
    ASSERT_TRUE(powerlog::logRegisteredEvent(43, "InitialSync", {}).ok());
    ASSERT_TRUE(TYDClientAddValueForScalarKey("k", 1).ok());
    // Logging an event and adding to a scalar both work without the module; only a query needs it.
    EXPECT_EQ(testkit::powerLogModuleLoads(), 0);
    // Empty because no battery sample exists yet, but the attempt has loaded the module all the
    // same.
    EXPECT_FALSE(capacity());
    EXPECT_EQ(testkit::powerLogModuleLoads(), 1);
    // Kept: removing the file changes nothing for this process.
    ASSERT_TRUE(testkit::dropPowerLogModule().ok());
    // Seeded after the file was removed, so the answer below can only come from the module still
    // in memory, reading the samples at the time of the query.
    ASSERT_TRUE(testkit::seedBatterySample(platform::Clock::now(), 1800).ok());
    EXPECT_TRUE(capacity());
    EXPECT_EQ(testkit::powerLogModuleLoads(), 1);
}

TEST_F(PowerLogTest, AMissingModuleOrEntryPointIsTriedOncePerProcess) {
    // With a sample in place a working module would answer, so an empty result in the loop is due
    // to the broken module and not to missing data. The sample outlives testkit::reset().
    ASSERT_TRUE(testkit::seedBatterySample(platform::Clock::now(), 1800).ok());
    // breakIt and repair are lambdas without captures, which is what lets them convert to plain
    // function pointers. loads is the count after the failed attempt: 0 when the file could not be
    // loaded, 1 when it loaded but had no entry point.
    struct Case {
        const char *name;
        void (*breakIt)();
        void (*repair)();
        const char *logged;
        int loads;
    };
    const Case cases[] = {
        {"no module", [] { ASSERT_TRUE(testkit::dropPowerLogModule().ok()); },
         [] { ASSERT_TRUE(testkit::installPowerLogModule().ok()); }, "power-log module cannot be loaded", 0},
        {"no entry point", [] { testkit::dropPowerLogEntryPoint(true); },
         [] { testkit::dropPowerLogEntryPoint(false); }, "has no entry point", 1},
    };
    for (const Case &c : cases) {
        // Forgets the module that the previous case ended up loading and sets the load count back
        // to zero; otherwise the second case would be answered by that module and never meet the
        // fault.
        testkit::reset();
        env_.log().clear();
        c.breakIt();
        EXPECT_FALSE(capacity()) << c.name;
        // How many lines one attempt leaves depends on the number of sinks, so the count is
        // remembered here and compared later instead of being fixed at 1.
        const size_t lines = env_.log().count(c.logged); // the attempt's line, as each sink has it
        EXPECT_GE(lines, 1u) << c.name;
        EXPECT_FALSE(safeLogFile({{"path", Value("/tmp/ID_A.PLSQL")}})) << c.name;
        EXPECT_FALSE(platform::files::exists("/tmp/ID_A.PLSQL")) << c.name;
        // Repaired within the process: still none, and no other attempt or line.
        c.repair();
        EXPECT_FALSE(capacity()) << c.name;
        // Three queries have failed by now, and the count still equals that of the first.
        EXPECT_EQ(env_.log().count(c.logged), lines) << c.name;
        EXPECT_EQ(testkit::powerLogModuleLoads(), c.loads) << c.name;
        // A new process (the seams' reset) tries again.
        testkit::reset();
        auto answer = capacity();
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(Value(*answer)["fullChargeCapacityMax"], Value(1800)) << c.name;
    }
}

TEST_F(PowerLogTest, BatteryCapacityOverTheSamples) {
    // Without samples the answer is none, not a dictionary of zeros.
    EXPECT_FALSE(capacity());
    for (int64_t mah : {1800, 1700, 1760})
        ASSERT_TRUE(testkit::seedBatterySample(platform::Clock::now(), mah).ok());
    auto answer = capacity();
    ASSERT_TRUE(answer);
    // (1800 + 1700 + 1760) / 3 is about 1753.33, so the average stays a real. The samples share
    // one time stamp and all three still count.
    EXPECT_EQ(Value(*answer), Value::dictionary({{"fullChargeCapacityMax", 1800},
                                                 {"fullChargeCapacityMin", 1700},
                                                 {"fullChargeCapacityAvg", 5260.0 / 3}}));
}

TEST_F(PowerLogTest, QueriesTheModuleDoesNotKnowAnswerNone) {
    ASSERT_TRUE(testkit::seedBatterySample(platform::Clock::now(), 1800).ok());
    // A known query name under the wrong category; the next line has the right category with an
    // unknown name. Both must match for an answer.
    EXPECT_FALSE(powerlog::query(31, powerlog::kBatteryQueryForCapacity));
    EXPECT_FALSE(powerlog::query(powerlog::kPowerLogQueryCategory, "BatteryQueryForCharge"));
    EXPECT_TRUE(env_.log().contains("BatteryQueryForCharge of category 32 is not one this module answers"));
}

TEST_F(PowerLogTest, SafeLogFileWritesACopyToANewFile) {
    ASSERT_TRUE(powerlog::logRegisteredEvent(43, "InitialSyncActivity", {{"state", Value("start")}}).ok());
    ASSERT_TRUE(powerlog::logRegisteredEvent(43, "InitialSyncActivity", {{"state", Value("end")}}).ok());
    const std::string path = "/tmp/ID_0F1E2D3C.PLSQL";
    auto answer = safeLogFile({{"path", Value(path)}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(Value(*answer), Value::dictionary({{"path", path}}));

    auto copied = testkit::powerLogEventsInCopy(path);
    ASSERT_TRUE(copied.ok()) << copied.error().description();
    ASSERT_EQ(copied->size(), 2u);
    EXPECT_EQ((*copied)[1].payload, Value::dictionary({{"state", "end"}}));
    // The working copy beside the store is gone.
    auto left = platform::files::listFolder("/var/db/tallyhold");
    ASSERT_TRUE(left.ok());
    // rfind with position 0 can match only at the start of the name, so this is a prefix test.
    for (const std::string &name : *left)
        EXPECT_EQ(name.rfind("powerlog-copy-", 0), std::string::npos) << name;
}

TEST_F(PowerLogTest, SafeLogFileRefusesPathsOutsideTheRootAndFilesThatExist) {
    // A sibling of the root whose path begins with the root's own path, so comparing the two as
    // plain text would wrongly place it inside.
    const std::string outside = env_.root().path() + "-outside";
    // Climbs towards the host's top folder; surplus ".." steps stay there. The absolute outside
    // path appended to this link then names the folder beside the root.
    ASSERT_EQ(::symlink("../../../../../../../../../..", env_.root().hostPath("/var/mobile/up").c_str()), 0);
    env_.root().writeFile("/tmp/existing.PLSQL", "keep");
    // The target does not exist, so a check that follows the link would find nothing there and the
    // write would create the target. The last line of the test makes sure that it did not.
    ASSERT_EQ(::symlink("/var/mobile/target", env_.root().hostPath("/tmp/link.PLSQL").c_str()), 0);

    struct Case {
        const char *name;
        Value::Dictionary parameters;
    };
    const Case cases[] = {
        {"climbs out", {{"path", Value("/../../../../../../../../.." + outside + "/a.PLSQL")}}},
        {"through a link out of the root", {{"path", Value("/var/mobile/up" + outside + "/b.PLSQL")}}},
        {"an existing file", {{"path", Value("/tmp/existing.PLSQL")}}},
        {"a link in its place", {{"path", Value("/tmp/link.PLSQL")}}},
        {"an empty path", {{"path", Value("")}}},
        {"a path that is no text", {{"path", Value(5)}}},
        {"no path", {}},
    };
    // The folder has to exist before the queries; otherwise a write there would fail for want of a
    // folder and the refusals would prove nothing.
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    for (const Case &c : cases)
        EXPECT_FALSE(safeLogFile(c.parameters)) << c.name;
    struct stat info {};
    // Asks the host directly, since these files would lie outside what the device root can see.
    EXPECT_NE(::stat((outside + "/a.PLSQL").c_str(), &info), 0);
    EXPECT_NE(::stat((outside + "/b.PLSQL").c_str(), &info), 0);
    ::rmdir(outside.c_str());
    EXPECT_EQ(env_.root().readFile("/tmp/existing.PLSQL"), "keep");
    EXPECT_FALSE(platform::files::exists("/var/mobile/target"));
}

// What the control of "SafeLogFile" gives the tests of its callers: a snapshot written or not, and
// the requested path, another or none answered; the module is not asked.
TEST_F(PowerLogTest, SafeLogFileUnderATestsControl) {
    ASSERT_TRUE(powerlog::logRegisteredEvent(43, "InitialSync", {}).ok());
    using Answer = testkit::SafeLogFile::Answer;
    // Writing and answering vary independently, so a caller can be shown a path with no file
    // behind it, or a file that no answer mentions.
    struct Case {
        bool writes;
        Answer answer;
        const char *answered; // null: none
    };
    const Case cases[] = {
        {true, Answer::RequestedPath, "/tmp/ID_1.PLSQL"},
        {false, Answer::RequestedPath, "/tmp/ID_2.PLSQL"},
        {true, Answer::OtherPath, "/var/mobile/other.db"},
        {true, Answer::None, nullptr},
        {false, Answer::None, nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The number follows the position in the table, and the first two rows spell out ID_1 and
        // ID_2, so reordering the rows means renaming those paths.
        const std::string requested = "/tmp/ID_" + std::to_string(++n) + ".PLSQL";
        testkit::controlSafeLogFile({c.writes, c.answer, "/var/mobile/other.db"});
        auto answer = safeLogFile({{"path", Value(requested)}});
        if (c.answered) {
            // A missing answer becomes an empty dictionary, which fails the comparison instead of
            // dereferencing an empty optional.
            EXPECT_EQ(Value(answer.value_or(Value::Dictionary{})), Value::dictionary({{"path", c.answered}}))
                << requested;
        } else {
            EXPECT_FALSE(answer) << requested;
        }
        // Whether the requested file exists depends on writes alone, even where another path or
        // none is answered.
        EXPECT_EQ(platform::files::exists(requested), c.writes) << requested;
        if (c.writes) {
            EXPECT_EQ(testkit::powerLogEventsInCopy(requested).valueOr({}).size(), 1u) << requested;
        }
    }
    // The other path is only ever named in an answer; the snapshot still goes to the requested
    // one.
    EXPECT_FALSE(platform::files::exists("/var/mobile/other.db"));
    EXPECT_EQ(testkit::powerLogModuleLoads(), 0);
}

} // namespace
