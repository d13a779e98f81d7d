// Calendars, date templates, numbers and measurements in two locales.
#include <foundation/calendar.h>
#include <foundation/number_format.h>

#include <gtest/gtest.h>

using namespace platform;

namespace {

const Locale kUS{"en_US"};
const Locale kDE{"de_DE"};

// Falls back to UTC when the zone is unknown. The daylight saving test then fails on its 23-hour
// expectation, since a UTC day has 24, instead of dereferencing an empty optional.
TimeZone berlin() { return TimeZone::named("Europe/Berlin").value_or(TimeZone::utc()); }

// The components are wall-clock values in the calendar's own zone, so the same arguments give
// different instants for Berlin and UTC. Seconds are fixed at zero.
Date at(const Calendar &calendar, int year, int month, int day, int hour = 12, int minute = 0) {
    return calendar.dateFromComponents({year, month, day, hour, minute, 0});
}

TEST(CalendarTest, DaysKeepTheWallClockAcrossADaylightSavingChange) {
    Calendar calendar(kDE, berlin());
    Date saturday = at(calendar, 2024, 3, 30, 12);
    // Noon to noon spans 23 hours here because 02:00 jumps to 03:00. Adding a flat 86,400 seconds
    // would land on 13:00 and break the components check below.
    Date sunday = calendar.addingDays(saturday, 1); // clocks go forward that night
    EXPECT_EQ(sunday.secondsSince(saturday), 23 * 3600.0);
    EXPECT_EQ(calendar.components(sunday), (DateComponents{2024, 3, 31, 12, 0, 0}));
    // Six days back crosses the change in the other direction, and the clock must still read noon.
    EXPECT_EQ(calendar.components(calendar.addingDays(sunday, -6)), (DateComponents{2024, 3, 25, 12, 0, 0}));
    // Midnight lies before the jump, so it has a different offset from the noon it is derived
    // from.
    EXPECT_EQ(calendar.startOfDay(sunday), at(calendar, 2024, 3, 31, 0));
}

TEST(CalendarTest, WeekdaysAndTheLocalesFirstWeekday) {
    Calendar us(kUS, TimeZone::utc());
    Calendar de(kDE, TimeZone::utc());
    // Weekdays are numbered from 1 for Sunday, which makes Friday 6. firstWeekday uses the same
    // numbering, so the German 2 means Monday.
    EXPECT_EQ(us.weekday(at(us, 2019, 1, 11)), 6); // a Friday
    EXPECT_EQ(us.weekday(at(us, 2019, 1, 13)), 1); // a Sunday
    EXPECT_EQ(us.firstWeekday(), 1);
    EXPECT_EQ(de.firstWeekday(), 2);
    // The list starts at Sunday whatever the locale's first weekday is: index 1 is "Montag" in
    // German too. The name of weekday n is therefore at n - 1, and a view that starts its week on
    // Monday has to rotate the list itself.
    auto names = us.weekdayNames(WeekdayNameStyle::StandaloneFull);
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names.front(), "Sunday");
    EXPECT_EQ(names[1], "Monday");
    EXPECT_EQ(us.weekdayNames(WeekdayNameStyle::StandaloneShort)[1], "Mon");
    EXPECT_EQ(de.weekdayNames(WeekdayNameStyle::StandaloneFull)[1], "Montag");
}

TEST(CalendarTest, WholeYearsCountALeapDayBirthdayOnlyFromTheFirstOfMarch) {
    Calendar calendar(kUS, TimeZone::utc());
    Date born = at(calendar, 2000, 2, 29);
    struct Case {
        Date to;
        int years;
    };
    // 2030 has no 29 February, so on the 28th the count is still 29 and it turns 30 on 1 March. In
    // 2032 the real date exists and counts at once. The last row lies a day before the birth and
    // gives 0, not -1.
    const std::vector<Case> cases = {
        {at(calendar, 2030, 2, 28), 29},
        {at(calendar, 2030, 3, 1), 30},
        {at(calendar, 2032, 2, 29), 32},
        {at(calendar, 2000, 2, 28), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(calendar.wholeYearsBetween(born, c.to), c.years);
}

TEST(CalendarTest, TemplatesTakeTheLocalesOrderAndHourCycle) {
    Calendar utc(kUS, TimeZone::utc());
    Date date = at(utc, 2019, 1, 11, 14, 5);
    struct Case {
        const char *templateText;
        // A reference is enough because both locales live at namespace scope and outlive the
        // table.
        const Locale &locale;
        const char *expected;
    };
    // A template names the fields and the locale arranges them: "MdY" puts the day first in
    // German, and "dMMMM" puts the month first in US English. jj stands for the hour in the
    // locale's own cycle, so 14:05 becomes 2:05 PM with a narrow no-break space, or stays 14:05.
    const std::vector<Case> cases = {
        {"MdY", kUS, "1/11/2019"}, {"MdY", kDE, "11.1.2019"}, {"jjmm", kUS, "2:05\u202fPM"},
        {"jjmm", kDE, "14:05"},    {"EEEE", kDE, "Freitag"},  {"dMMMM", kUS, "January 11"},
    };
    for (const auto &c : cases) {
        auto formatter = DateFormatter::fromTemplate(c.templateText, c.locale, TimeZone::utc());
        ASSERT_TRUE(formatter.ok()) << c.templateText;
        EXPECT_EQ(formatter->string(date), c.expected) << c.templateText << " " << c.locale.identifier;
    }
    // Separators are the locale's business, so a template with a literal dash is refused, as is an
    // empty one.
    EXPECT_FALSE(DateFormatter::fromTemplate("MM-dd", kUS, TimeZone::utc()).ok());
    EXPECT_FALSE(DateFormatter::fromTemplate("", kUS, TimeZone::utc()).ok());
}

TEST(NumberFormatTest, GroupingPercentagesTemperaturesAndLengthUnits) {
    EXPECT_EQ(NumberFormatter::integer(12345, kUS), "12,345");
    EXPECT_EQ(NumberFormatter::integer(12345, kDE), "12.345");
    // At most three fraction digits are kept, with rounding, and short fractions are not padded:
    // 0.5 stays one digit.
    EXPECT_EQ(NumberFormatter::decimal(1234.5678, kUS), "1,234.568");
    EXPECT_EQ(NumberFormatter::decimal(0.5, kDE), "0,5");
    // The input is a fraction, so 1.2 means 120%.
    EXPECT_EQ(NumberFormatter::percent(0.5, kUS), "50%");
    EXPECT_EQ(NumberFormatter::percent(1.2, kUS), "120%");
    EXPECT_EQ(NumberFormatter::percent(0.5, kDE), "50\u00a0%");

    EXPECT_EQ(formatTemperature(21, TemperatureUnit::Celsius, kUS), "21 degrees Celsius");
    // 21 × 9 / 5 + 32 is 69.8, which prints rounded as 70.
    EXPECT_EQ(formatTemperature(convertTemperature(21, TemperatureUnit::Celsius, TemperatureUnit::Fahrenheit),
                                TemperatureUnit::Fahrenheit, kUS),
              "70 degrees Fahrenheit");
    EXPECT_EQ(formatTemperature(21, TemperatureUnit::Celsius, kDE), "21 Grad Celsius");

    EXPECT_EQ(measurementSystem(kUS), MeasurementSystem::US);
    EXPECT_TRUE(usesMetricSystem(kDE));
    // A metre is about 3.28 feet, so feet are chosen; 0.1 m further down is about 3.9 inches, less
    // than a foot, and drops to inches.
    EXPECT_EQ(lengthUnitForMeters(1.0, kUS), LengthUnit::Foot);
    EXPECT_EQ(lengthUnitForMeters(1.0, kDE), LengthUnit::Meter);
    // The numeric values of the units matter: a foot must share a bit with the imperial mask and a
    // metre must not, so renumbering the enum can break callers that test the mask.
    EXPECT_NE(static_cast<int>(lengthUnitForMeters(1.0, kUS)) & kLengthUnitImperialBits, 0);
    EXPECT_EQ(static_cast<int>(lengthUnitForMeters(1.0, kDE)) & kLengthUnitImperialBits, 0);
    EXPECT_EQ(lengthUnitForMeters(5000, kDE), LengthUnit::Kilometer);
    EXPECT_EQ(lengthUnitForMeters(0.1, kUS), LengthUnit::Inch);
}

} // namespace
