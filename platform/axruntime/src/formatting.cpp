// Localised formatting in the device's locale and time zone, on foundation's formatters.
#include <axrt/formatting.h>

#include <foundation/calendar.h>
#include <foundation/number_format.h>
#include <foundation/process.h>

#include <cmath>
#include <cstdlib>

namespace axrt {

namespace {

// Turns runtime values into text for the device's user. Each function asks the process for its
// locale, and the date function for its time zone, at the time of the call, then passes the work
// to foundation's formatters. Input of the wrong kind is answered with an empty string or nil, so
// callers need no check of their own first.
platform::Locale deviceLocale() { return platform::Locale{platform::process::locale()}; }

platform::TimeZone deviceZone() {
    // A zone name that is not recognised falls back to UTC, so a date can still be formatted.
    return platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc());
}

// The number a text starts with, when the whole text (blanks aside) is one.
std::optional<double> numberIn(const std::string &text) {
    const char *begin = text.c_str();
    char *end = nullptr;
    double d = std::strtod(begin, &end);
    // An unmoved end means no number was read; the finite test refuses "inf", "nan" and overflow.
    // "21.5 " gives 21.5, while "21 C" is refused below because text remains after the blank.
    if (end == begin || !std::isfinite(d))
        return std::nullopt;
    while (*end == ' ')
        ++end;
    return *end == '\0' ? std::optional(d) : std::nullopt;
}

} // namespace

std::string AXFormatInteger(int64_t value) {
    return platform::NumberFormatter::integer(value, deviceLocale());
}

std::string AXFormatNumberWithOptions(const Value &number, unsigned options) {
    (void)options;
    if (!number.isNumber())
        return {};
    return platform::NumberFormatter::decimal(number.doubleValue(), deviceLocale());
}

std::string AXFormatFloatWithPercentage(float fraction) {
    return platform::NumberFormatter::percent(fraction, deviceLocale());
}

std::string UIAXFormatFloatWithPercentage(float fraction) { return AXFormatFloatWithPercentage(fraction); }

Value AXDateStringForFormat(const Value &date, std::string_view templateText) {
    auto when = date.date();
    if (!when)
        return {};
    auto formatter = platform::DateFormatter::fromTemplate(templateText, deviceLocale(), deviceZone());
    // A template the formatter refuses gives nil, the same answer as a value that is not a date.
    if (!formatter.ok())
        return {};
    return Value(formatter->string(*when));
}

Value AXTemperatureFromStringInUnits(const Value &text, int unit, bool wantsCelsius) {
    std::optional<double> degrees;
    if (const std::string *s = text.string())
        degrees = numberIn(*s);
    else if (text.isNumber())
        degrees = text.doubleValue();
    if (!degrees)
        return {};
    using platform::TemperatureUnit;
    // Any unit other than the Fahrenheit constant counts as Celsius. For "68" in Fahrenheit with
    // Celsius wanted, (68 - 32) * 5 / 9 gives 20 degrees to format.
    TemperatureUnit from =
        unit == kAXTemperatureUnitFahrenheit ? TemperatureUnit::Fahrenheit : TemperatureUnit::Celsius;
    TemperatureUnit to = wantsCelsius ? TemperatureUnit::Celsius : TemperatureUnit::Fahrenheit;
    return Value(
        platform::formatTemperature(platform::convertTemperature(*degrees, from, to), to, deviceLocale()));
}

int AXLengthFormatterUnitForMeters(double meters) {
    // The enumerator's number is the answer, so renumbering foundation's length units would change
    // what callers receive.
    return static_cast<int>(platform::lengthUnitForMeters(meters, deviceLocale()));
}

} // namespace axrt
