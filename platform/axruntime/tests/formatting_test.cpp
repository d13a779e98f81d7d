// Formatting in the device's locale and time zone.
#include "fixture.h"

#include <axrt/formatting.h>

#include <foundation/calendar.h>
#include <foundation/number_format.h>

#include <cstdlib>

namespace axrt::tests {
namespace {

// Checks that the formatting functions follow the locale and time zone the environment names.
// Tests set DEVICE_LOCALE and TZ before they format, and TearDown removes both so that no setting
// reaches the next test.
class FormattingTest : public RuntimeTest {
protected:
    void locale(const char *identifier) { ::setenv("DEVICE_LOCALE", identifier, 1); }
    void TearDown() override {
        ::unsetenv("DEVICE_LOCALE");
        ::unsetenv("TZ");
    }
    // Components are read as UTC whatever TZ says, so a test fixes the instant and the zone
    // separately. The default hour, noon, keeps the calendar day the same in zones less than
    // twelve hours away.
    platform::Date date(int y, int m, int d, int h = 12, int min = 0) {
        return platform::Calendar({"en_US"}, platform::TimeZone::utc())
            .dateFromComponents({y, m, d, h, min, 0});
    }
};

TEST_F(FormattingTest, NumbersPercentagesTemperaturesDatesAndLengthUnits) {
    ::setenv("TZ", "UTC", 1);
    struct Case {
        const char *locale;
        // Held as a function so that the formatting runs in the loop, after the case's locale is
        // set, and not while the table is built.
        std::function<std::string()> format;
        std::string expected;
    };
    // The Fahrenheit case converts and rounds: 21 * 9 / 5 + 32 = 69.8, spoken as 70. In the length
    // cases 1280 is 0x500 in decimal, so en_US sets both masked bits and de_DE neither.
    const std::vector<Case> cases = {
        {"en_US", [] { return AXFormatInteger(12345); }, "12,345"},
        {"de_DE", [] { return AXFormatInteger(12345); }, "12.345"},
        {"en_US", [] { return AXFormatNumberWithOptions(Value(2.5)); }, "2.5"},
        {"en_US", [] { return AXFormatFloatWithPercentage(0.5f); }, "50%"},
        {"en_US", [] { return UIAXFormatFloatWithPercentage(1.2f); }, "120%"},
        {"en_US", [] { return AXTemperatureFromStringInUnits(Value("21"), 1, true).stringOr("none"); },
         "21 degrees Celsius"},
        {"en_US", [] { return AXTemperatureFromStringInUnits(Value("21"), 1, false).stringOr("none"); },
         "70 degrees Fahrenheit"},
        {"de_DE", [] { return AXTemperatureFromStringInUnits(Value("21"), 1, true).stringOr("none"); },
         "21 Grad Celsius"},
        {"en_US", [] { return AXTemperatureFromStringInUnits(Value("--"), 1, true).stringOr("none"); },
         "none"},
        {"en_US", [this] { return AXDateStringForFormat(Value(date(2019, 1, 11)), "MdY").stringOr(); },
         "1/11/2019"},
        {"en_US",
         [this] { return AXDateStringForFormat(Value(date(2019, 1, 11, 14, 5)), "jjmm").stringOr(); },
         "2:05\u202fPM"},
        {"de_DE",
         [this] { return AXDateStringForFormat(Value(date(2019, 1, 11, 14, 5)), "jjmm").stringOr(); },
         "14:05"},
        {"en_US", [] { return AXDateStringForFormat(Value("not a date"), "MdY").stringOr("none"); }, "none"},
        {"en_US", [] { return std::to_string(AXLengthFormatterUnitForMeters(1.0) & 0x500); }, "1280"},
        {"de_DE", [] { return std::to_string(AXLengthFormatterUnitForMeters(1.0) & 0x500); }, "0"},
    };
    for (const auto &c : cases) {
        locale(c.locale);
        EXPECT_EQ(c.format(), c.expected) << c.locale << " " << c.expected;
    }
}

TEST_F(FormattingTest, TheDeviceTimeZoneSetsTheWrittenHour) {
    locale("de_DE");
    ::setenv("TZ", "Europe/Berlin", 1);
    // 14:05 UTC is 15:05 in Berlin, which is one hour ahead in January.
    EXPECT_EQ(AXDateStringForFormat(Value(date(2019, 1, 11, 14, 5)), "jjmm").stringOr(), "15:05");
    // Whole years over a leap day, as the calendar counts them for an age.
    platform::Calendar calendar({"de_DE"}, platform::TimeZone::utc());
    // 2030 has no 29 February, so the thirtieth year is complete on 1 March and the day before
    // still counts 29.
    EXPECT_EQ(calendar.wholeYearsBetween(date(2000, 2, 29), date(2030, 2, 28)), 29);
    EXPECT_EQ(calendar.wholeYearsBetween(date(2000, 2, 29), date(2030, 3, 1)), 30);
}

} // namespace
} // namespace axrt::tests
