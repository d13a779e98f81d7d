// The Gregorian calendar of a locale and time zone (on ICU): calendar arithmetic in days (the same
// wall-clock time on another day, daylight-saving changes included), weekdays, the locale's first
// weekday, whole years between two dates and the locale's weekday names.
//
// Invariants: weekdays are numbered 1 (Sunday) to 7 (Saturday); weekday names come Sunday first. A
// calendar is a value, safe to use from several threads at once.
#pragma once

#include <foundation/date_format.h>
#include <foundation/value.h>

#include <string>
#include <vector>

namespace platform {

struct DateComponents {
    int year = 1;
    int month = 1; // 1 to 12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const DateComponents &) const = default;
};

enum class WeekdayNameStyle {
    Full,           // "Monday"
    Short,          // "Mon"
    StandaloneFull, // as a name on its own, not inside a date
    StandaloneShort,
    VeryShortStandalone // "M"
};

class Calendar {
public:
    Calendar(Locale locale, TimeZone zone);

    const Locale &locale() const { return locale_; }
    const TimeZone &timeZone() const { return zone_; }

    // The date `days` calendar days from `date`, at the same wall-clock time where it exists.
    Date addingDays(Date date, int days) const;
    int weekday(Date date) const;
    // The locale's first day of the week (1 Sunday in en_US, 2 Monday in de_DE).
    int firstWeekday() const;
    // Whole years from `from` to `to` (negative when `to` is earlier), by the wall-clock fields: a
    // year from 29 February completes in a common year only once 1 March begins.
    int wholeYearsBetween(Date from, Date to) const;
    std::vector<std::string> weekdayNames(WeekdayNameStyle style) const;

    DateComponents components(Date date) const;
    Date dateFromComponents(const DateComponents &components) const;
    // Midnight at the start of the date's day.
    Date startOfDay(Date date) const;

private:
    Locale locale_;
    TimeZone zone_;
};

} // namespace platform
