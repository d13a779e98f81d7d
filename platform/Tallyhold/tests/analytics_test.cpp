// The client calls: today's rows on the platform clock, saturating adds, clears, distributions, and
// what they refuse.
#include "fixture.h"

#include <cmath>
#include <limits>

namespace {

using platform::Date;

// Writes through the client calls, then reads the result back through a store opened afresh for
// each read, or through the row counters. A scalar row is compared as text, "key@day=value", with
// the day counted from kFirstDay, so "@0" is the day a test starts on and "@-1" the day before.
// The clock is virtual: a test that needs another day moves it, and later writes land on that day.
class AnalyticsTest : public TallyholdTest {};

TEST_F(AnalyticsTest, TheDayIsThePlatformClocksTimeDividedByADay) {
    struct Case {
        double unixSeconds;
        int64_t day;
    };
    // 1767225600 / 86400 is exactly 20454, and half a second before the next midnight is still
    // that day. The last case fixes the rounding: -0.5 s must floor to day -1, where a plain
    // integer cast would give 0.
    for (const Case &c : {Case{1767225600.0, kFirstDay}, Case{1767225600.0 + 86399.5, kFirstDay},
                          Case{1767225600.0 + 86400.0, kFirstDay + 1}, Case{0.0, 0}, Case{-0.5, -1}}) {
        platform::Clock::setDate(Date::fromUnixSeconds(c.unixSeconds));
        EXPECT_EQ(Tallyhold::currentDay(), c.day) << std::fixed << c.unixSeconds;
        EXPECT_EQ(store().currentDay(), c.day);
    }
}

TEST_F(AnalyticsTest, RowsOverTwoVirtualDays) {
    const char *reboots = "com.corvane.trevad.reboots";
    const char *temperature = "com.corvane.cltm.Temperature.max";
    ASSERT_TRUE(TYDClientSetValueForScalarKey(reboots, 5).ok());
    ASSERT_TRUE(TYDClientAddValueForScalarKey(reboots, 2).ok());
    ASSERT_TRUE(TYDClientPushValueForDistributionKey(temperature, 30).ok());
    ASSERT_TRUE(TYDClientPushValueForDistributionKey(temperature, 40).ok());
    advanceDays(1);
    ASSERT_TRUE(TYDClientAddValueForScalarKey(reboots, 1).ok());
    ASSERT_TRUE(TYDClientPushValueForDistributionKey(temperature, -20.5).ok());

    // Day 0 holds 5 + 2 = 7. The add after the clock moved starts a row of its own at 1; it does
    // not carry on to 8.
    EXPECT_EQ(scalars(reboots),
              (std::vector<std::string>{std::string(reboots) + "@0=7", std::string(reboots) + "@1=1"}));
    EXPECT_EQ(scalars(reboots, kFirstDay + 1, kFirstDay + 1),
              (std::vector<std::string>{std::string(reboots) + "@1=1"}));

    auto rows = store().distributionRows(temperature, kFirstDay, kFirstDay + 1);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 2u);
    const Tallyhold::DistributionRow &first = (*rows)[0], &second = (*rows)[1];
    EXPECT_EQ(first.day, kFirstDay);
    EXPECT_EQ(first.count, 2);
    EXPECT_DOUBLE_EQ(first.min, 30);
    EXPECT_DOUBLE_EQ(first.max, 40);
    EXPECT_DOUBLE_EQ(first.average(), 35);
    // The root of the mean square: (900 + 1600) / 2 = 1250, whose root is about 35.36, close to
    // the average of 35 but not equal to it.
    EXPECT_DOUBLE_EQ(first.rss(), std::sqrt((900.0 + 1600.0) / 2));
    EXPECT_EQ(second.day, kFirstDay + 1);
    EXPECT_EQ(second.count, 1);
    EXPECT_DOUBLE_EQ(second.min, -20.5);
    EXPECT_DOUBLE_EQ(second.max, -20.5);
    // Squaring drops the sign, so a single sample of -20.5 gives +20.5 here while min and max keep
    // the minus.
    EXPECT_DOUBLE_EQ(second.rss(), 20.5);
}

TEST_F(AnalyticsTest, ClearingLeavesTheNextAddToStartFromZero) {
    const char *key = "concordel.initialSyncSession.SyncTime.duration";
    ASSERT_TRUE(TYDClientAddValueForScalarKey(key, 4000).ok());
    ASSERT_TRUE(TYDClientClearScalarKey(key).ok());
    // Clearing removes the row. A row merely set to zero would show up as "@0=0".
    EXPECT_TRUE(scalars(key).empty());
    ASSERT_TRUE(TYDClientAddValueForScalarKey(key, 12).ok());
    EXPECT_EQ(scalars(key), (std::vector<std::string>{std::string(key) + "@0=12"}));
    // Only today's row goes.
    ASSERT_TRUE(Tallyhold::testkit::seedScalar(key, kFirstDay - 1, 3).ok());
    ASSERT_TRUE(TYDClientClearScalarKey(key).ok());
    EXPECT_EQ(scalars(key), (std::vector<std::string>{std::string(key) + "@-1=3"}));
}

TEST_F(AnalyticsTest, AddsSaturateAndStayIntegers) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // kMax - 1 + 5 stops at kMax, and taking off 10 then gives kMax - 10. Doubles just below 2^63
    // lie 1024 apart, so a detour through a real would lose that 10.
    ASSERT_TRUE(TYDClientSetValueForScalarKey("up", kMax - 1).ok());
    ASSERT_TRUE(TYDClientAddValueForScalarKey("up", 5).ok());
    // A sum that had turned into a real would not come back exactly.
    ASSERT_TRUE(TYDClientAddValueForScalarKey("up", -10).ok());
    // The mirror case: kMin + 1 - 5 stops at kMin, and adding 10 gives kMin + 10.
    ASSERT_TRUE(TYDClientSetValueForScalarKey("down", kMin + 1).ok());
    ASSERT_TRUE(TYDClientAddValueForScalarKey("down", -5).ok());
    ASSERT_TRUE(TYDClientAddValueForScalarKey("down", 10).ok());
    EXPECT_EQ(scalars("up"), (std::vector<std::string>{"up@0=" + std::to_string(kMax - 10)}));
    EXPECT_EQ(scalars("down"), (std::vector<std::string>{"down@0=" + std::to_string(kMin + 10)}));
}

TEST_F(AnalyticsTest, KeysAreStoredAsGiven) {
    // The quote would end a string literal if the key were pasted into a statement's text. One row
    // in each table afterwards shows that the whole key was taken as data.
    const std::string key = "com.corvane.o'brien'); DROP TABLE scalars; --";
    ASSERT_TRUE(TYDClientSetValueForScalarKey(key, 1).ok());
    ASSERT_TRUE(TYDClientPushValueForDistributionKey(key, 2).ok());
    EXPECT_EQ(scalars(key), (std::vector<std::string>{key + "@0=1"}));
    auto counts = Tallyhold::testkit::rowCounts();
    ASSERT_TRUE(counts.ok());
    EXPECT_EQ(counts->scalars, 1);
    EXPECT_EQ(counts->distributions, 1);
}

TEST_F(AnalyticsTest, RefusesEmptyKeysAndValuesThatAreNoNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        platform::Status status;
    };
    // The calls run here, in list order, while the array is being filled; the loop below only
    // looks at the statuses they returned.
    Case cases[] = {
        {"set, empty key", TYDClientSetValueForScalarKey("", 1)},
        {"add, empty key", TYDClientAddValueForScalarKey("", 1)},
        {"clear, empty key", TYDClientClearScalarKey("")},
        {"push, empty key", TYDClientPushValueForDistributionKey("", 1)},
        {"push, NaN", TYDClientPushValueForDistributionKey("k", nan)},
        {"push, infinity", TYDClientPushValueForDistributionKey("k", inf)},
        {"push, minus infinity", TYDClientPushValueForDistributionKey("k", -inf)},
    };
    for (const Case &c : cases) {
        // Must be fatal: error() on the next line has a meaning only for a status that failed.
        ASSERT_FALSE(c.status.ok()) << c.name;
        EXPECT_TRUE(c.status.error().is(Tallyhold::kTallyholdErrorDomain, Tallyhold::kInvalidArgumentError))
            << c.name;
    }
    auto counts = Tallyhold::testkit::rowCounts();
    ASSERT_TRUE(counts.ok());
    // One sum covers both tables, so a refused call must not have left a row in either, not even
    // an empty one.
    EXPECT_EQ(counts->scalars + counts->distributions, 0);
    EXPECT_TRUE(env_.log().contains("TYDClientPushValueForDistributionKey"));
}

} // namespace
