// Numbers and measurements on ICU's number formatter.
#include <foundation/number_format.h>

#include "icu_text.h"

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/ulocdata.h>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

namespace number = icu::number;

// Writes numbers, percentages and temperatures for a locale through ICU, and picks measuring units
// to suit it. Each formatting function builds a formatter for its call; those for doubles end in
// written(), which yields an empty string on an ICU error, while integer() falls back to plain
// digits. One status runs through both ICU calls, so a failure in the first makes the second do
// nothing. The length choice rests on measurementSystem(), which treats an ICU failure as metric.
std::string written(const number::LocalizedNumberFormatter &formatter, double value) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = formatter.formatDouble(value, status).toString(status);
    return U_SUCCESS(status) ? icu_text::utf8Of(out) : std::string();
}

} // namespace

// Uses formatInt because a double would lose digits beyond 2^53.
std::string NumberFormatter::integer(int64_t value, const Locale &locale) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = number::NumberFormatter::withLocale(icu_text::icuLocale(locale));
    icu::UnicodeString out = formatter.formatInt(value, status).toString(status);
    return U_SUCCESS(status) ? icu_text::utf8Of(out) : std::to_string(value);
}

// The digit count is an upper limit: with 2, the value 2.456 rounds to two places but 2.5 gets no
// padding zero. The clamp turns a negative limit into 0.
std::string NumberFormatter::decimal(double value, const Locale &locale, int maximumFractionDigits) {
    auto formatter = number::NumberFormatter::withLocale(icu_text::icuLocale(locale))
                         .precision(number::Precision::maxFraction(std::clamp(maximumFractionDigits, 0, 20)));
    return written(formatter, value);
}

// The percent unit only adds the sign; the scale does the multiplying, so 0.256 becomes 25.6 and
// is rounded to 26.
std::string NumberFormatter::percent(double fraction, const Locale &locale) {
    auto formatter = number::NumberFormatter::withLocale(icu_text::icuLocale(locale))
                         .unit(icu::NoUnit::percent())
                         .scale(number::Scale::powerOfTen(2))
                         .precision(number::Precision::integer());
    return written(formatter, fraction);
}

MeasurementSystem measurementSystem(const Locale &locale) {
    UErrorCode status = U_ZERO_ERROR;
    UMeasurementSystem system = ulocdata_getMeasurementSystem(locale.identifier.c_str(), &status);
    if (U_FAILURE(status))
        return MeasurementSystem::Metric;
    switch (system) {
    case UMS_US:
        return MeasurementSystem::US;
    case UMS_UK:
        return MeasurementSystem::UK;
    default:
        return MeasurementSystem::Metric;
    }
}

// False for the UK system as well, so lengthUnitForMeters() picks inches, feet and miles there.
bool usesMetricSystem(const Locale &locale) { return measurementSystem(locale) == MeasurementSystem::Metric; }

double convertTemperature(double value, TemperatureUnit from, TemperatureUnit to) {
    if (from == to)
        return value;
    // Any source unit but Celsius is taken as Fahrenheit: 100 Celsius gives 212, and 212
    // Fahrenheit gives 100.
    return from == TemperatureUnit::Celsius ? value * 9.0 / 5.0 + 32.0 : (value - 32.0) * 5.0 / 9.0;
}

// The value must already be in the given unit; the locale changes the wording, not the scale.
std::string formatTemperature(double value, TemperatureUnit unit, const Locale &locale) {
    auto formatter = number::NumberFormatter::withLocale(icu_text::icuLocale(locale))
                         .unit(unit == TemperatureUnit::Celsius ? icu::MeasureUnit::getCelsius()
                                                                : icu::MeasureUnit::getFahrenheit())
                         .unitWidth(UNUM_UNIT_WIDTH_FULL_NAME)
                         .precision(number::Precision::integer());
    return written(formatter, value);
}

LengthUnit lengthUnitForMeters(double meters, const Locale &locale) {
    // The size alone decides, so -5 meters is shown in meters like 5.
    const double m = std::fabs(meters);
    if (usesMetricSystem(locale)) {
        // Each limit belongs to the larger unit: 0.01 gives centimeters and 1000 gives kilometers.
        if (m < 0.01)
            return LengthUnit::Millimeter;
        if (m < 1)
            return LengthUnit::Centimeter;
        return m < 1000 ? LengthUnit::Meter : LengthUnit::Kilometer;
    }
    // One foot is 0.3048 meters and one mile 1609.344, so lengths below a foot use inches.
    if (m < 0.3048)
        return LengthUnit::Inch;
    return m < 1609.344 ? LengthUnit::Foot : LengthUnit::Mile;
}

} // namespace platform
