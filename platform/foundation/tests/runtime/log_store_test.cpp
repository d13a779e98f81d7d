// The system log store: records read back in order, with their times, continuation lines and
// conditions.
#include <foundation/clock.h>
#include <foundation/files.h>
#include <foundation/log.h>
#include <foundation/log_store.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace platform;
namespace store = platform::log::store;

namespace {

class LogStoreTest : public ::testing::Test {
protected:
    LogStoreTest() { ::setenv("TZ", "UTC", 1); }
    ~LogStoreTest() override { ::unsetenv("TZ"); }
    // Walks every match, since the visitor always returns true, and keeps each record as a
    // dictionary. A failed search marks the test as failed but still returns what was gathered.
    std::vector<Value> all(const store::Query &query = {}) {
        std::vector<Value> out;
        auto done = store::search(query, [&](const store::Record &r) {
            out.push_back(r.dictionary());
            return true;
        });
        EXPECT_TRUE(done.ok());
        return out;
    }
    testing_support::DeviceEnvironment env_;
};

TEST_F(LogStoreTest, RecordsComeBackInOrderWithTheirTimeAndLines) {
    // A log file that does not exist counts as an empty log, not an error: all() also checks that
    // the search succeeded.
    EXPECT_TRUE(all().empty()); // no system log yet
    const double start = Clock::now().unixSeconds();
    log::toSystemLog(log::Level::Warning, "Maps", "first");
    // Moves the test clock instead of sleeping. A step of 61 seconds changes the minute as well as
    // the second in the log's date.
    Clock::advance(seconds(61));
    log::toSystemLog(log::Level::Info, "Mail", "two\nlines");
    auto records = all({{{store::kMessageKey, store::Match::Any, {}}}});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["Sender"], Value("Maps"));
    EXPECT_EQ(records[0]["Level"], Value("Warning"));
    EXPECT_EQ(records[0]["Message"], Value("first"));
    EXPECT_EQ(records[0]["PID"], Value(std::to_string(::getpid())));
    // The log keeps whole seconds, so the fraction of the start time is cut off before comparing:
    // 100.7 would be expected as "100".
    EXPECT_EQ(records[0]["Time"], Value(std::to_string(static_cast<long long>(start))));
    EXPECT_EQ(records[1]["Time"], Value(std::to_string(static_cast<long long>(start) + 61)));
    // The two physical lines are joined again into one record, with the original line break and no
    // trace of the continuation mark.
    EXPECT_EQ(records[1]["Message"], Value("two\nlines"));
    auto mail = all({{{store::kSenderKey, store::Match::Equal, "Mail"}}});
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0]["Message"], Value("two\nlines"));
}

TEST_F(LogStoreTest, OtherLinesAreMessageOnlyRecordsAndDatesTakeTheRightYear) {
    // 2026-01-01 00:00:00 UTC: a December date lies in the year before.
    env_.root().writeFile("/private/var/log/system.log", "garbage line\n"
                                                         "Dec 31 23:59:59 old[7] <Notice>: last year\n"
                                                         "Jan  1 00:00:00 new[8] <Notice>: now\n"
                                                         "Feb 30 00:00:00 bad[9] <Notice>: no such day\n"
                                                         "no break at the end");
    auto records = all();
    // None of these lines continues the one before, so each is a record of its own, including the
    // impossible date and the last line without a line break.
    ASSERT_EQ(records.size(), 5u);
    // Comparing the whole dictionary also proves that no time, sender or other key was made up for
    // a line that could not be parsed.
    EXPECT_EQ(records[0], Value::dictionary({{"Message", Value("garbage line")}}));
    // One second before the midnight in the next record. Had the December line been given the
    // current year, its time would lie almost a year ahead.
    EXPECT_EQ(records[1]["Time"], Value("1767225599"));
    EXPECT_EQ(records[2]["Time"], Value("1767225600"));
    EXPECT_EQ(records[4], Value::dictionary({{"Message", Value("no break at the end")}}));
    size_t seen = 0;
    // The count is 1 after the first record, so the search goes on; at 2 the visitor returns
    // false, and the three records left are not visited.
    ASSERT_TRUE(store::search({}, [&](const store::Record &) { return ++seen < 2; }).ok());
    EXPECT_EQ(seen, 2u);
}

} // namespace
