// Portal timestamps: whatever way a text is read, it gives the date the portal's formatter gives,
// for every day of the years the portal can send, leap days and ends of months, and for texts that
// are not quite the portal's form.
#include <PlumoraData/json_values.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace {

using platform::Value;

std::string stamp(int year, int month, int day, int hour, int minute, int second) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute,
                  second);
    return text;
}

class JSONDatesTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env;

    void expectAsTheFormatter(const std::string &text) {
        const Value value(text);
        EXPECT_EQ(PLRJSONDateFromString(&value), PLRJSONDateFormatter().date(text)) << text;
    }
};

TEST_F(JSONDatesTest, EveryTimestampReadsAsTheFormatterReadsIt) {
    std::mt19937 random(5);
    for (int i = 0; i < 3000; ++i)
        expectAsTheFormatter(stamp(1583 + static_cast<int>(random() % 8417),
                                   1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28),
                                   static_cast<int>(random() % 24), static_cast<int>(random() % 60),
                                   static_cast<int>(random() % 60)));
    for (int year : {1583, 1599, 1600, 1700, 1900, 1970, 2000, 2024, 2026, 2100, 2400, 9999})
        for (int month = 1; month <= 12; ++month)
            for (int day : {1, 28, 29, 30, 31, 32})
                expectAsTheFormatter(stamp(year, month, day, 23, 59, 59));
}

TEST_F(JSONDatesTest, TextsOutsideThePortalsFormReadAsTheFormatterReadsThem) {
    for (const char *text :
         {"2026-12-27t10:00:00z", "2026-12-27T10:00:00", "2026-12-27T10:00:00+01:00", "2026-12-27 10:00:00Z",
          "2026-13-01T00:00:00Z", "2026-00-10T00:00:00Z", "2026-02-29T00:00:00Z", "2026-12-27T24:00:00Z",
          "2026-12-27T10:60:00Z", "2026-12-27T10:00:60Z", "1582-10-10T00:00:00Z", "0999-01-01T00:00:00Z",
          "10000-01-01T00:00:00Z", " 2026-12-27T10:00:00Z", "2026-12-2aT10:00:00Z", "+026-12-27T10:00:00Z",
          ""})
        expectAsTheFormatter(text);
}

} // namespace
