// Numbers, percentages and measurements written for a locale (on ICU), and the locale's measurement
// system.
//
// Invariants: formatting never fails; a value ICU cannot write (NaN, infinities) comes back as ICU
// spells it. Safe from any thread.
#pragma once

#include <foundation/date_format.h>

#include <cstdint>
#include <string>

namespace platform {

class NumberFormatter {
public:
    // Grouped integer ("12,345" in en_US, "12.345" in de_DE).
    static std::string integer(int64_t value, const Locale &locale);
    // Grouped decimal with at most `maximumFractionDigits` digits after the separator.
    static std::string decimal(double value, const Locale &locale, int maximumFractionDigits = 3);
    // A fraction as a whole percentage ("50%" in en_US, "50 %" in de_DE), rounded half even.
    static std::string percent(double fraction, const Locale &locale);
};

enum class MeasurementSystem { Metric, US, UK };
MeasurementSystem measurementSystem(const Locale &locale);
bool usesMetricSystem(const Locale &locale);

enum class TemperatureUnit { Celsius, Fahrenheit };
double convertTemperature(double value, TemperatureUnit from, TemperatureUnit to);
// Whole degrees, in words ("21 degrees Celsius", "21 Grad Celsius"); the value is rounded.
std::string formatTemperature(double value, TemperatureUnit unit, const Locale &locale);

// The units a length formatter writes with; the imperial ones carry the bit 0x500.
enum class LengthUnit : int {
    Millimeter = 8,
    Centimeter = 9,
    Meter = 11,
    Kilometer = 14,
    Inch = 0x501,
    Foot = 0x502,
    Yard = 0x503,
    Mile = 0x504,
};
inline constexpr int kLengthUnitImperialBits = 0x500;

// The unit the locale writes a length of `meters` with: metric below 1 cm in millimetres, below 1 m in
// centimetres, below 1 km in metres, else kilometres; imperial (US and UK systems) below a foot in
// inches, below a mile in feet, else miles.
LengthUnit lengthUnitForMeters(double meters, const Locale &locale);

} // namespace platform
