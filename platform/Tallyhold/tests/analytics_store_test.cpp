// Reading the store: prefixes with "*", characters LIKE would read matching only themselves, and day
// ranges.
#include "fixture.h"

namespace {

// Every test starts from the same fifteen scalar rows on kFirstDay, so a new key in kKeys can
// change what the prefix cases expect.
class AnalyticsStoreTest : public TallyholdTest {
protected:
    // Values run from 1 to 15 in the order of kKeys. A failed seed ends SetUp, and the test body
    // is then not run.
    void SetUp() override {
        int value = 0;
        for (const char *key : kKeys)
            ASSERT_TRUE(Tallyhold::testkit::seedScalar(key, kFirstDay, ++value).ok()) << key;
    }
    // The keys of the prefix's rows today.
    static std::vector<std::string> keys(std::string_view prefix) {
        auto rows = store().scalarRows(prefix, kFirstDay, kFirstDay);
        EXPECT_TRUE(rows.ok());
        std::vector<std::string> out;
        // A failed read has already been recorded above; the empty fallback lets the comparison go
        // on without touching a missing result.
        for (const auto &row : rows.valueOr({}))
            out.push_back(row.key);
        return out;
    }

    // Most keys come with a near miss that a loose match would let in: "100%" with "1000", "a_b"
    // with "axb", and "en0.KB" with "en0.kb" for case.
    static constexpr const char *kKeys[] = {
        "netstats.counts.TCP.en0.KB",
        "netstats.counts.TCP.pdp_ip0.KB",
        "netstats.counts.TCP.en0.KB.in",
        "netstats.counts.UDP.en0.KB",
        "netstats.counts.TCP.en0.kb",
        "netstats.counts.TCPv6.en0.KB",
        "netstatsXcounts.TCP.en0.KB",
        "com.corvane.o'brien",
        "com.corvane.obrien",
        "com.corvane.100%",
        "com.corvane.1000",
        "com.corvane.a_b",
        "com.corvane.axb",
        "com.corvane.back\\slash",
        "com.corvane.backslash",
    };
};

TEST_F(AnalyticsStoreTest, PrefixesMatchOnlyTheirKeys) {
    using Keys = std::vector<std::string>;
    struct Case {
        const char *prefix;
        Keys expected;
    };
    // Expected keys are in sorted order, not seeding order. In the first case "*" stands for "en0"
    // and "pdp_ip0"; "en0.KB.in" matches too, since the pattern is only a prefix, while "TCPv6"
    // fails on the dot after "TCP". In the second, "*" covers "TCP", "TCPv6" and "UDP".
    const Case cases[] = {
        {"netstats.counts.TCP.*.KB",
         {"netstats.counts.TCP.en0.KB", "netstats.counts.TCP.en0.KB.in", "netstats.counts.TCP.pdp_ip0.KB"}},
        {"netstats.counts.*.en0.KB",
         {"netstats.counts.TCP.en0.KB", "netstats.counts.TCP.en0.KB.in", "netstats.counts.TCPv6.en0.KB",
          "netstats.counts.UDP.en0.KB"}},
        {"NETSTATS", {}},
        {"com.corvane.o'", {"com.corvane.o'brien"}},
        {"com.corvane.100%", {"com.corvane.100%"}},
        {"com.corvane.a_", {"com.corvane.a_b"}},
        {"com.corvane.back\\", {"com.corvane.back\\slash"}},
        {"com.corvane.obrien", {"com.corvane.obrien"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keys(c.prefix), c.expected) << c.prefix;
}

// "Thermal" shares only the start of the last component with "Temperature", so its row must stay
// out.
TEST_F(AnalyticsStoreTest, DistributionRowsMatchByPrefixToo) {
    ASSERT_TRUE(
        Tallyhold::testkit::seedDistribution("com.corvane.cltm.Temperature.battery", kFirstDay, {30, 31})
            .ok());
    ASSERT_TRUE(
        Tallyhold::testkit::seedDistribution("com.corvane.cltm.Temperature.soc", kFirstDay, {40}).ok());
    ASSERT_TRUE(Tallyhold::testkit::seedDistribution("com.corvane.cltm.Thermal", kFirstDay, {50}).ok());
    auto rows = store().distributionRows("com.corvane.cltm.Temperature", kFirstDay, kFirstDay);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].key, "com.corvane.cltm.Temperature.battery");
    // The values 30 and 31 went into one row, hence a count of 2 and two rows in all rather than
    // three.
    EXPECT_EQ((*rows)[0].count, 2);
    EXPECT_EQ((*rows)[1].key, "com.corvane.cltm.Temperature.soc");
    // Scalars and distributions are apart.
    EXPECT_TRUE(store().scalarRows("com.corvane.cltm", kFirstDay, kFirstDay)->empty());
}

// Each value is 100 plus the day's offset, so a result names its day: 85 is day -15. Days -16 (84)
// and 1 (101) lie just outside the range and catch a bound that is off by one.
TEST_F(AnalyticsStoreTest, DayRangesIncludeBothEnds) {
    const char *key = "com.corvane.power.wake_reasons.rtc";
    for (int64_t offset : {-16, -15, -1, 0, 1})
        ASSERT_TRUE(Tallyhold::testkit::seedScalar(key, kFirstDay + offset, 100 + offset).ok());
    EXPECT_EQ(scalars(key, kFirstDay - 15, kFirstDay),
              (std::vector<std::string>{std::string(key) + "@-15=85", std::string(key) + "@-1=99",
                                        std::string(key) + "@0=100"}));
    // The last seeded row is at offset 1, so a range from 2 on is empty.
    EXPECT_TRUE(scalars(key, kFirstDay + 2, kFirstDay + 40).empty());
    // A range given backwards holds nothing.
    EXPECT_TRUE(scalars(key, kFirstDay, kFirstDay - 15).empty());
}

} // namespace
