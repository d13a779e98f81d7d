// The Gregorian calendar on ICU. Every call makes its own ICU calendar, so a Calendar is a plain
// value that threads may share.
#include <foundation/calendar.h>

#include "icu_text.h"

#include <unicode/dtfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <memory>
#include <tuple>

namespace platform {

namespace {

// Answers calendar questions for one locale and time zone. Each method builds a fresh ICU calendar
// set to the date in question, moves or reads its fields, and turns ICU's milliseconds back into
// seconds. ICU failures are not reported to the caller: every method has a fallback value instead.
// wholeYearsBetween and startOfDay are built on components, which splits a date into wall-clock
// fields, and dateFromComponents is the way back.
constexpr double kMillisecondsPerSecond = 1000.0;

// Null means ICU refused the locale or the time, and callers must test for it. An unknown zone
// name is no error: ICU then uses a zone that behaves as GMT. The calendar takes ownership of the
// zone object.
std::unique_ptr<icu::Calendar> icuCalendar(const Locale &locale, const TimeZone &zone, Date at) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(
        icu::TimeZone::createTimeZone(icu_text::unicode(zone.name())), icu_text::icuLocale(locale), status);
    if (U_FAILURE(status))
        return nullptr;
    // Proleptic Gregorian: no Julian switch for the old dates a host might hold.
    calendar->setGregorianChange(-8.64e15, status);
    calendar->setTime(at.unixSeconds() * kMillisecondsPerSecond, status);
    return U_SUCCESS(status) ? std::move(calendar) : nullptr;
}

Date dateOf(icu::Calendar &calendar, Date fallback) {
    UErrorCode status = U_ZERO_ERROR;
    UDate ms = calendar.getTime(status);
    return U_SUCCESS(status) ? Date::fromUnixSeconds(ms / kMillisecondsPerSecond) : fallback;
}

} // namespace

Calendar::Calendar(Locale locale, TimeZone zone) : locale_(std::move(locale)), zone_(std::move(zone)) {}

// Steps by calendar days, so the wall-clock time is kept where the zone changes its offset and the
// step may last 23 or 25 hours. Without ICU a day counts as a fixed 86400 seconds. A negative
// count goes back.
Date Calendar::addingDays(Date date, int days) const {
    auto calendar = icuCalendar(locale_, zone_, date);
    if (!calendar)
        return date.addingSeconds(days * 86400.0);
    UErrorCode status = U_ZERO_ERROR;
    calendar->add(UCAL_DATE, days, status);
    return U_SUCCESS(status) ? dateOf(*calendar, date) : date.addingSeconds(days * 86400.0);
}

int Calendar::weekday(Date date) const {
    auto calendar = icuCalendar(locale_, zone_, date);
    UErrorCode status = U_ZERO_ERROR;
    // ICU numbers the days from Sunday = 1 to Saturday = 7; 1 is also the answer on failure.
    int w = calendar ? calendar->get(UCAL_DAY_OF_WEEK, status) : 1;
    return U_SUCCESS(status) ? w : 1;
}

int Calendar::firstWeekday() const {
    // The date plays no part here: the first weekday comes from the locale.
    auto calendar = icuCalendar(locale_, zone_, Date{0});
    UErrorCode status = U_ZERO_ERROR;
    int first = calendar ? calendar->getFirstDayOfWeek(status) : UCAL_SUNDAY;
    return U_SUCCESS(status) ? first : 1;
}

int Calendar::wholeYearsBetween(Date from, Date to) const {
    // By the wall-clock fields, so that a 29 February start completes a year only when the same month
    // and day (or a later one) comes round: ICU's own difference would clamp it to 28 February.
    if (to < from)
        return -wholeYearsBetween(to, from);
    // From 29 February 2020 to 28 February 2021 the years differ by 1, but (2, 28) sorts before
    // (2, 29), so the result is 0; on 1 March it is 1. Reversed dates give the same count negated.
    // Fractions of a second are not compared.
    DateComponents a = components(from), b = components(to);
    auto key = [](const DateComponents &c) { return std::tuple(c.month, c.day, c.hour, c.minute, c.second); };
    return b.year - a.year - (key(b) < key(a) ? 1 : 0);
}

std::vector<std::string> Calendar::weekdayNames(WeekdayNameStyle style) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(icu_text::icuLocale(locale_), status);
    std::vector<std::string> out;
    // A caller gets either the full list or an empty one.
    if (U_FAILURE(status))
        return out;
    using DFS = icu::DateFormatSymbols;
    DFS::DtContextType context = DFS::FORMAT;
    DFS::DtWidthType width = DFS::WIDE;
    switch (style) {
    case WeekdayNameStyle::Full:
        break;
    case WeekdayNameStyle::Short:
        width = DFS::ABBREVIATED;
        break;
    case WeekdayNameStyle::StandaloneFull:
        context = DFS::STANDALONE;
        break;
    case WeekdayNameStyle::StandaloneShort:
        context = DFS::STANDALONE;
        width = DFS::ABBREVIATED;
        break;
    case WeekdayNameStyle::VeryShortStandalone:
        context = DFS::STANDALONE;
        width = DFS::NARROW;
        break;
    }
    int32_t count = 0;
    // The array belongs to `symbols`, so the names are copied out before it goes away.
    const icu::UnicodeString *names = symbols.getWeekdays(count, context, width);
    // ICU's list starts with an empty entry so that index 1 is Sunday.
    for (int32_t i = 1; i < count; ++i)
        out.push_back(icu_text::utf8Of(names[i]));
    return out;
}

DateComponents Calendar::components(Date date) const {
    DateComponents c;
    auto calendar = icuCalendar(locale_, zone_, date);
    if (!calendar)
        return c;
    // ICU calls do nothing once the status holds a failure, so one check after the last read
    // covers them all.
    UErrorCode status = U_ZERO_ERROR;
    // The extended year has no era: 1 BC is 0 and 2 BC is -1, which keeps year differences right
    // across the era change.
    c.year = calendar->get(UCAL_EXTENDED_YEAR, status);
    // ICU counts months from 0, callers from 1; dateFromComponents takes the 1 off again.
    c.month = calendar->get(UCAL_MONTH, status) + 1;
    c.day = calendar->get(UCAL_DATE, status);
    c.hour = calendar->get(UCAL_HOUR_OF_DAY, status);
    c.minute = calendar->get(UCAL_MINUTE, status);
    c.second = calendar->get(UCAL_SECOND, status);
    return U_SUCCESS(status) ? c : DateComponents{};
}

Date Calendar::dateFromComponents(const DateComponents &c) const {
    auto calendar = icuCalendar(locale_, zone_, Date{0});
    if (!calendar)
        return Date{0};
    // Drops the fields of the starting date, milliseconds included, so the result depends only on
    // those set below.
    calendar->clear();
    calendar->set(UCAL_EXTENDED_YEAR, c.year);
    // ICU calendars are lenient by default, so values out of range carry over: month 13 becomes
    // January of the next year.
    calendar->set(UCAL_MONTH, c.month - 1);
    calendar->set(UCAL_DATE, c.day);
    calendar->set(UCAL_HOUR_OF_DAY, c.hour);
    calendar->set(UCAL_MINUTE, c.minute);
    calendar->set(UCAL_SECOND, c.second);
    return dateOf(*calendar, Date{0});
}

Date Calendar::startOfDay(Date date) const {
    DateComponents c = components(date);
    // Midnight is set in wall-clock fields, not by subtracting seconds, so a day with an offset
    // change still starts at its own midnight.
    c.hour = c.minute = c.second = 0;
    return dateFromComponents(c);
}

} // namespace platform
