// Shared fixture of Tallyhold's tests: a fresh device root on the virtual clock (2026-01-01, day
// 20454), and helpers that read the analytics store back.
#pragma once

#include <Tallyhold/analytics.h>
#include <Tallyhold/analytics_store.h>
#include <Tallyhold/testing.h>

#include <foundation/clock.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

class TallyholdTest : public ::testing::Test {
protected:
    static constexpr int64_t kFirstDay = 20454;

    static void advanceDays(int days) { platform::Clock::advance(platform::seconds(86400.0 * days)); }

    static Tallyhold::AnalyticsStore store() {
        auto opened = Tallyhold::AnalyticsStore::open();
        EXPECT_TRUE(opened.ok()) << opened.error().description();
        return std::move(opened).value();
    }
    // "key@day=value" for every scalar row of the prefix over the days.
    static std::vector<std::string> scalars(std::string_view prefix, int64_t first = kFirstDay - 30,
                                            int64_t last = kFirstDay + 30) {
        auto rows = store().scalarRows(prefix, first, last);
        EXPECT_TRUE(rows.ok()) << rows.error().description();
        std::vector<std::string> out;
        for (const auto &row : rows.valueOr({}))
            out.push_back(row.key + "@" + std::to_string(row.day - kFirstDay) + "=" +
                          std::to_string(row.value));
        return out;
    }

    testing_support::DeviceEnvironment env_;
};
