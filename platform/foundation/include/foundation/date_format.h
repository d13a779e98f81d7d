// Formatting and parsing dates by pattern or style, with an explicit locale and time zone (the
// process's current ones come from the runtime layer). Patterns are the platform's (ICU) patterns.
//
// Invariants: a pattern with an unknown unquoted letter or an unclosed quote is an error. Parsing is
// strict: the whole text must be used and every field must be in range, so a
// fractional-second or trailing suffix not in the pattern gives no date. Week-based "YYYY" is kept
// as written. A formatter is safe to use from several threads at once.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A locale by identifier ("en_US", "de_DE", "en_US_POSIX").
struct Locale {
    std::string identifier;
    // The fixed locale of machine-readable formats.
    static Locale posix() { return Locale{"en_US_POSIX"}; }
    bool operator==(const Locale &) const = default;
};

// A time zone by name ("UTC", "Europe/Berlin") or by a fixed offset from GMT ("GMT+0130").
class TimeZone {
public:
    // None for a name the zone database does not know.
    static std::optional<TimeZone> named(std::string_view name);
    static TimeZone utc();
    static TimeZone fromSecondsFromGMT(int seconds);

    const std::string &name() const { return name_; }
    // Offset from GMT at a moment, daylight saving included.
    int secondsFromGMT(Date at) const;
    bool operator==(const TimeZone &) const = default;

private:
    explicit TimeZone(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

enum class DateStyle { None, Short, Medium, Long, Full };

class DateFormatter {
public:
    // An error (QOBGeneralErrorDomain) for a pattern ICU rejects.
    static Result<DateFormatter> withPattern(std::string_view pattern, const Locale &locale,
                                             const TimeZone &zone);
    // The locale's best pattern for a template of fields ("MdY", "jjmm", "EEEE"): ICU's pattern
    // generator orders the fields and adds the locale's separators. An error for a letter that names
    // no field (a template has no literals).
    static Result<DateFormatter> fromTemplate(std::string_view templateText, const Locale &locale,
                                              const TimeZone &zone);
    // A machine-readable format: en_US_POSIX and UTC.
    static Result<DateFormatter> fixed(std::string_view pattern);
    static DateFormatter withStyles(DateStyle date, DateStyle time, const Locale &locale,
                                    const TimeZone &zone);

    DateFormatter(const DateFormatter &other);
    DateFormatter &operator=(const DateFormatter &other);
    DateFormatter(DateFormatter &&) noexcept;
    DateFormatter &operator=(DateFormatter &&) noexcept;
    ~DateFormatter();

    std::string string(Date date) const;
    std::optional<Date> date(std::string_view text) const;

    // The pattern in use (for styles, the locale's pattern for them).
    std::string pattern() const;

private:
    struct Impl;
    explicit DateFormatter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// One-off conveniences.
std::string formatDate(Date date, std::string_view pattern, const Locale &locale, const TimeZone &zone);
std::optional<Date> parseDate(std::string_view text, std::string_view pattern, const Locale &locale,
                              const TimeZone &zone);

} // namespace platform
