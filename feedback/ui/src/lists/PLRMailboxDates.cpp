/*
 * Formats a date without a time of day, in the process's locale and time zone. Each text has a
 * formatter made on its first use and then kept, so later locale or zone changes do not reach it.
 */
#include "lists/PLRMailboxDates.h"

#include <foundation/date_format.h>
#include <foundation/process.h>

namespace {

platform::DateFormatter makeFormatter(platform::DateStyle style) {
    // A zone name that is not recognised falls back to UTC.
    auto zone =
        platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc());
    return platform::DateFormatter::withStyles(style, platform::DateStyle::None,
                                               platform::Locale{platform::process::locale()}, zone);
}

} // namespace

std::string PLRMailboxDates::shortText(platform::Date date) {
    static const platform::DateFormatter formatter = makeFormatter(platform::DateStyle::Short);
    return formatter.string(date);
}

std::string PLRMailboxDates::longText(platform::Date date) {
    static const platform::DateFormatter formatter = makeFormatter(platform::DateStyle::Long);
    return formatter.string(date);
}
