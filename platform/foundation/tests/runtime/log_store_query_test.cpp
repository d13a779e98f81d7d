// The system log store's queries in both directions with limits, records through a template, and
// the hold and mode tests set.
#include <foundation/clock.h>
#include <foundation/log.h>
#include <foundation/log_store.h>
#include <foundation/testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

using namespace platform;
namespace store = platform::log::store;

namespace {

// Each test gets its own device environment and runs in UTC, because the log's date stamps name no
// zone and the expected times hold only under a known one.
class LogStoreQueryTest : public ::testing::Test {
protected:
    // env_ already exists when this body runs. Setting the variable is not enough by itself: tzset
    // makes the C library take up the new zone.
    LogStoreQueryTest() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // Also undoes the UTC-2 that the template test leaves set, so that zone does not reach the
    // next test.
    ~LogStoreQueryTest() override {
        ::unsetenv("TZ");
        ::tzset();
    }
    // A record without a message becomes "?", so it still takes a place in the comparison instead
    // of vanishing from it.
    static std::vector<std::string> messages(const store::Query &query) {
        std::vector<std::string> out;
        for (const auto &record : store::match(query))
            out.push_back(record.message.value_or("?"));
        return out;
    }
    testing_support::DeviceEnvironment env_;
};

TEST_F(LogStoreQueryTest, QueriesWalkEitherWayAndStopAtTheirLimit) {
    // Pid 7 writes the odd messages and pid 8 the even ones, so a filter on pid 7 must skip a line
    // between matches in either direction.
    env_.root().writeFile("/private/var/log/system.log", "Jan  1 00:00:01 a[7] <Notice>: m1\n"
                                                         "Jan  1 00:00:02 b[8] <Notice>: m2\n"
                                                         "Jan  1 00:00:03 a[7] <Notice>: m3\n"
                                                         "Jan  1 00:00:04 b[8] <Notice>: m4\n"
                                                         "Jan  1 00:00:05 a[7] <Notice>: m5\n");
    const store::Condition pid7{store::kPIDKey, store::Match::Equal, "7"};
    struct Case {
        const char *name;
        store::Query query;
        std::vector<std::string> expected;
    };
    // A limit of 0 means no limit. A limit counts matching records, not lines walked: backward by
    // pid with limit 2 passes over m4 and gives m5 and m3, where counting lines would end at m4
    // with m5 alone.
    const Case cases[] = {
        {"forward", {{}, store::Direction::Forward, 0}, {"m1", "m2", "m3", "m4", "m5"}},
        {"forward, limit 2", {{}, store::Direction::Forward, 2}, {"m1", "m2"}},
        {"backward", {{}, store::Direction::Backward, 0}, {"m5", "m4", "m3", "m2", "m1"}},
        {"backward, limit 3", {{}, store::Direction::Backward, 3}, {"m5", "m4", "m3"}},
        {"backward, limit above the count",
         {{}, store::Direction::Backward, 9},
         {"m5", "m4", "m3", "m2", "m1"}},
        {"backward by pid, limit 2", {{pid7}, store::Direction::Backward, 2}, {"m5", "m3"}},
        {"forward by pid", {{pid7}, store::Direction::Forward, 0}, {"m1", "m3", "m5"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(messages(c.query), c.expected) << c.name;

    // A visitor that stops early stops a backward walk too.
    std::vector<std::string> seen;
    // The visitor's result says whether to go on. After m5 one message is held and 1 < 2
    // continues; after m4 the test 2 < 2 is false and ends the walk. Ending it this way still
    // counts as success, hence ok().
    ASSERT_TRUE(store::search({{}, store::Direction::Backward, 0}, [&](const store::Record &r) {
                    seen.push_back(*r.message);
                    return seen.size() < 2;
                }).ok());
    EXPECT_EQ(seen, (std::vector<std::string>{"m5", "m4"}));
}

TEST_F(LogStoreQueryTest, TemplatesFillKeysTimesAndLevelNames) {
    store::Record record;
    record.time = "1767225661.25"; // 2026-01-01 00:01:01.250 UTC
    record.sender = "Maps";
    record.pid = "42";
    record.level = "Warning";
    // The dollar sign checks that text put in for a key is not itself expanded as a template.
    record.message = "hello $there";
    store::Record numeric = record;
    // The level may be stored as a name or as a number; both must come out as a name, here 3 as
    // Error.
    numeric.level = "3";
    store::Record bare;
    bare.message = "only";
    // Uses three ways to write a key: $Key, $(Key) and $((Key)(format)). The format J.3 gives a
    // date with three decimals of a second, and str gives the level's name.
    const char *kReport = "$((Time)(J.3)) $(Sender)[$(PID)]: <$((Level)(str))> $Message";
    struct Case {
        const char *name;
        // Held by reference, yet the record made by the lambda in the last case stays alive: brace
        // initialisation of an aggregate extends a temporary's life to that of the array.
        const store::Record &record;
        std::string templateText;
        store::TimeStyle style;
        std::string expected;
    };
    // A key that is missing or unknown gives empty text and leaves the text around it, so the bare
    // record yields " []: <> only". A doubled $ gives one, a lone $ at the end stays, and an
    // unclosed key is copied as written.
    const Case cases[] = {
        {"the report's template", record, kReport, store::TimeStyle::Local,
         "2026-01-01 00:01:01.250 Maps[42]: <Warning> hello $there"},
        {"a numeric level", numeric, "<$((Level)(str))>", store::TimeStyle::UTC, "<Error>"},
        {"missing keys", bare, kReport, store::TimeStyle::Local, " []: <> only"},
        {"an unknown key and a doubled $", record, "$(Nope)|$Nope|$$|$", store::TimeStyle::UTC, "||$|$"},
        {"an unclosed key", record, "$((Time", store::TimeStyle::UTC, "$((Time"},
        {"a time that is no number",
         [] {
             // Text that cannot be read as a time passes through unchanged, even though a date
             // format was asked for.
             store::Record r;
             r.time = "soon";
             return r;
         }(),
         "$((Time)(J.3))", store::TimeStyle::UTC, "soon"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(store::formatRecord(c.record, c.templateText, c.style), c.expected) << c.name;

    ::setenv("TZ", "UTC-2", 1); // two hours east
    ::tzset();
    // POSIX zone strings count hours west of UTC as positive, so UTC-2 is ahead of it and 00:01:01
    // becomes 02:01:01.
    EXPECT_EQ(store::formatRecord(record, "$((Time)(J.3))", store::TimeStyle::Local),
              "2026-01-01 02:01:01.250");
    // The UTC style must ignore TZ, so the same record keeps its first result.
    EXPECT_EQ(store::formatRecord(record, "$((Time)(J.3))", store::TimeStyle::UTC),
              "2026-01-01 00:01:01.250");
}

TEST_F(LogStoreQueryTest, AHeldQueryWaitsAtItsGateAndTheModeIsSettable) {
    log::toSystemLog(log::Level::Notice, "Maps", "held");
    testing_support::Gate gate;
    store::testkit::holdQueries(&gate);
    std::atomic<size_t> found{0};
    // The query needs its own thread because it blocks at the gate until this thread opens it.
    std::thread reader([&] { found = store::match({}).size(); });
    // Once the arrival is seen, the query is known to be held. Otherwise a count of 0 could just
    // mean that the thread had not started.
    ASSERT_TRUE(gate.waitForArrivals(1));
    EXPECT_EQ(found, 0u);
    gate.open();
    reader.join();
    EXPECT_EQ(found, 1u);

    EXPECT_EQ(store::storeMode(), store::StoreMode::Files);
    store::testkit::setStoreMode(store::StoreMode::Memory);
    EXPECT_EQ(store::storeMode(), store::StoreMode::Memory);
    // The general reset must also put the store mode back, or Memory would carry over into later
    // tests.
    platform::testkit::reset();
    EXPECT_EQ(store::storeMode(), store::StoreMode::Files);
}

} // namespace
