// Localised numbers, percentages, dates by template and temperatures, in the device's locale
// (DEVICE_LOCALE) and time zone (TZ), on foundation's ICU formatters.
//
// Invariants: formatting never fails: a value that cannot be written gives nil (temperatures of a
// text that is no number) or the empty string.
#pragma once

#include <axrt/value.h>

#include <foundation/value.h>

#include <string>
#include <string_view>

namespace axrt {

// Grouped integer ("12,345" in en_US, "12.345" in de_DE).
std::string AXFormatInteger(int64_t value);
// A number with grouping and up to three fraction digits; options are reserved (0).
std::string AXFormatNumberWithOptions(const Value &number, unsigned options = 0);
// A fraction as a percentage, rounded to whole percent (0.5 -> "50%").
std::string AXFormatFloatWithPercentage(float fraction);
std::string UIAXFormatFloatWithPercentage(float fraction);
// A date written from a template ("MdY" -> "1/11/2019" in en_US; "jjmm" in the locale's hour
// cycle); nil for a value that is not a date.
Value AXDateStringForFormat(const Value &date, std::string_view templateText);

// Temperature units of AXTemperatureFromStringInUnits.
inline constexpr int kAXTemperatureUnitCelsius = 1;
inline constexpr int kAXTemperatureUnitFahrenheit = 2;
// "21 degrees Celsius", or converted ("70 degrees Fahrenheit"), rounded to whole degrees; nil for
// a text that is no number.
Value AXTemperatureFromStringInUnits(const Value &text, int unit, bool wantsCelsius);

// The unit a length formatter of the device's locale writes `meters` with (foundation's LengthUnit
// codes: the imperial ones carry the bits 0x500, the metric ones none).
int AXLengthFormatterUnitForMeters(double meters);

} // namespace axrt
