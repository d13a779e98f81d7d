/*
 * Checks date formatting and parsing with explicit patterns, locale styles and time zones. Most
 * cases describe one instant, kSummer, or the reference date, so an expected string differs from
 * another just by pattern, locale and zone. Parsing is held to be the strict inverse of
 * formatting, and errors come back as values. The last test shares one formatter and its copy
 * among threads.
 */
#include <foundation/date_format.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace platform;

namespace {
// 2024-07-15 13:45:30.25 UTC
const Date kSummer = Date::fromUnixSeconds(1721051130.25);

// An ASSERT cannot be used in a function that returns a value, so an unknown name records a
// failure and the test carries on in UTC.
TimeZone zone(const char *name) {
    auto z = TimeZone::named(name);
    EXPECT_TRUE(z) << name;
    return z.value_or(TimeZone::utc());
}
} // namespace

TEST(DateFormat, PatternsUnderFixedLocaleAndZone) {
    struct Case {
        const char *pattern;
        const char *locale;
        const char *zone;
        Date date;
        const char *expected;
    };
    // Date{0} is the start of 2001 in UTC. S prints digits of the fraction, so .25 gives "25" for
    // SS and "250" for SSS. Zones shift the 13:45 UTC instant: Berlin shows 15:45, Tokyo 10:45 PM.
    // In the Los Angeles row YYYY is the week-based year, which in mid-July equals the calendar
    // year.
    const Case cases[] = {
        {"yyyy-MM-dd'T'HH:mm:ss'Z'", "en_US_POSIX", "UTC", Date{0}, "2001-01-01T00:00:00Z"},
        {"yyyy-MM-dd HH:mm:ss Z", "en_US_POSIX", "UTC", Date{0}, "2001-01-01 00:00:00 +0000"},
        {"yyyy-MM-dd-HHmmssSS", "en_US_POSIX", "Europe/Berlin", kSummer, "2024-07-15-15453025"},
        {"EEEE d. MMMM yyyy HH:mm zzzz", "de_DE", "Europe/Berlin", kSummer,
         "Montag 15. Juli 2024 15:45 Mitteleurop\xC3\xA4ische Sommerzeit"},
        {"MM/dd/YYYY HH:mm:ss ZZZ", "en_US_POSIX", "America/Los_Angeles", kSummer,
         "07/15/2024 06:45:30 -0700"},
        {"EEE MM/dd HH:mm:ss", "en_US_POSIX", "UTC", kSummer, "Mon 07/15 13:45:30"},
        {"yyyy-MM-dd-HHmmss.SSS", "en_US_POSIX", "UTC", kSummer, "2024-07-15-134530.250"},
        {"EEE, dd MMM yyyy HH:mm:ss", "en_US_POSIX", "America/New_York", kSummer,
         "Mon, 15 Jul 2024 09:45:30"},
        {"hh:mm a", "en_US_POSIX", "Asia/Tokyo", kSummer, "10:45 PM"},
        {"yyyy-MM-dd xxx", "en_US_POSIX", "GMT-0130", kSummer, "2024-07-15 -01:30"},
        // Week-based year is kept as written: 2024-12-30 belongs to week 1 of 2025.
        {"YYYY-ww yyyy", "en_US_POSIX", "UTC", Date::fromUnixSeconds(1735560000), "2025-01 2024"},
    };
    for (const auto &c : cases) {
        auto f = DateFormatter::withPattern(c.pattern, Locale{c.locale}, zone(c.zone));
        ASSERT_TRUE(f) << c.pattern;
        EXPECT_EQ(f->string(c.date), c.expected) << c.pattern;
    }
}

TEST(DateFormat, StrictParsing) {
    // The quoted Z is plain text and sets no offset. The results are in UTC because that is the
    // zone this formatter works in.
    auto f = DateFormatter::fixed("yyyy-MM-dd'T'HH:mm:ss'Z'");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->date("2001-01-01T00:00:00Z"), Date{0});
    EXPECT_EQ(f->date("2024-07-15T13:45:30Z"), Date::fromUnixSeconds(1721051130));
    // The whole text has to match: extra fractions, a lost Z and spaces at either end are refused.
    // Fields do not roll over either, so 30 February is an error and not 2 March.
    for (const char *bad :
         {"2001-01-01T00:00:00.000Z", "2001-01-01T00:00:00", "2001-01-01T00:00:00Z ", " 2001-01-01T00:00:00Z",
          "2001-13-01T00:00:00Z", "2001-02-30T00:00:00Z", "2001-01-01T25:00:00Z", "", "yesterday"}) {
        EXPECT_FALSE(f->date(bad)) << bad;
    }
    auto withMillis = DateFormatter::fixed("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'");
    ASSERT_TRUE(withMillis);
    // Exact comparison works because a quarter second has an exact binary form.
    EXPECT_EQ(withMillis->date("2024-07-15T13:45:30.250Z"), kSummer);
    // The zone of the formatter applies to parsing as well.
    EXPECT_EQ(parseDate("2024-07-15 15:45:30", "yyyy-MM-dd HH:mm:ss", Locale::posix(), zone("Europe/Berlin")),
              Date::fromUnixSeconds(1721051130));
    // An offset in the text wins over the formatter's zone; month names ignore case.
    EXPECT_EQ(
        parseDate("2024-07-15 15:45:30 +0200", "yyyy-MM-dd HH:mm:ss Z", Locale::posix(), TimeZone::utc()),
        Date::fromUnixSeconds(1721051130));
    // Fields absent from the pattern start at zero, so this is midnight UTC.
    EXPECT_EQ(parseDate("15 JUL 2024", "dd MMM yyyy", Locale::posix(), TimeZone::utc()),
              Date::fromUnixSeconds(1721001600));
}

TEST(DateFormat, StylesAndPatternErrors) {
    auto f =
        DateFormatter::withStyles(DateStyle::Medium, DateStyle::None, Locale{"de_DE"}, zone("Europe/Berlin"));
    EXPECT_EQ(f.string(kSummer), "15.07.2024");
    // Midnight in Berlin is 22:00 UTC on the 14th, 7,200 seconds before midnight UTC.
    EXPECT_EQ(f.date("15.07.2024"), Date::fromUnixSeconds(1720994400));
    EXPECT_FALSE(f.pattern().empty());

    // An unquoted T is no pattern letter, so building the formatter fails. formatDate below has no
    // error channel and returns an empty string for the same mistake.
    auto bad = DateFormatter::withPattern("yyyy-MM-dd T", Locale::posix(), TimeZone::utc());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), kFormattingError);
    EXPECT_EQ(formatDate(kSummer, "yyyy T", Locale::posix(), TimeZone::utc()), "");
}

TEST(DateFormat, TimeZones) {
    EXPECT_FALSE(TimeZone::named("Mars/Olympus_Mons"));
    // The offset depends on the date asked about: two hours in July, one hour on 1 January 2001.
    EXPECT_EQ(zone("Europe/Berlin").secondsFromGMT(kSummer), 7200);
    EXPECT_EQ(zone("Europe/Berlin").secondsFromGMT(Date{0}), 3600);
    // -5400 seconds is one hour and thirty minutes, written as -0130 and not as a decimal
    // fraction. Such a zone has no daylight saving, so July gives the same offset.
    EXPECT_EQ(TimeZone::fromSecondsFromGMT(-5400).name(), "GMT-0130");
    EXPECT_EQ(TimeZone::fromSecondsFromGMT(-5400).secondsFromGMT(kSummer), -5400);
    EXPECT_EQ(TimeZone::fromSecondsFromGMT(0).secondsFromGMT(kSummer), 0);
}

TEST(DateFormat, SharedFormatterAcrossThreads) {
    auto f = DateFormatter::fixed("yyyy-MM-dd HH:mm:ss");
    ASSERT_TRUE(f);
    // Odd threads use the copy and even ones the original, so any state the two share is used
    // concurrently too.
    DateFormatter copy = *f;
    std::vector<std::thread> threads;
    // One slot per thread means the counters need no lock; they are read after the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while earlier threads still run.
        threads.emplace_back([&, t] {
            const DateFormatter &use = t % 2 ? copy : *f;
            for (int i = 0; i < 200; ++i) {
                // Whole seconds are needed, as the pattern has no fraction to carry the rest
                // through the round trip. Adding t gives the threads different dates, so a mix-up
                // between them shows.
                Date d{static_cast<double>(i * 86400 + t)};
                if (use.date(use.string(d)) != d)
                    ++failures[static_cast<size_t>(t)];
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}
