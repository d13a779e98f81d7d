// What the Weather-Brazent-Extension bundle's files share: its names, its exports and the texts
// every category builds (condition, temperature and hour texts).
#pragma once

#include <AXCommon/localized.h>

#include <axrt/object.h>
#include <axrt/value.h>

#include <foundation/calendar.h>

AX_DECLARE_LOCALIZED_STRING_FUNCTION(accessibilityLocalizedString)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wreturn-type-c-linkage"
extern "C" AX_EXPORT axrt::Value AccessibilityWeatherDescriptionForConditionCode(unsigned code);
#pragma GCC diagnostic pop

extern "C" {
extern AX_EXPORT const char *const kForecastTypeConditionKey;
extern AX_EXPORT const char *const kForecastTypeTemperatureKey;
extern AX_EXPORT const char *const kForecastTypePrecipitationKey;
extern AX_EXPORT const char *const ForecastDictDayNameKey;
extern AX_EXPORT const char *const ForecastDictHighKey;
extern AX_EXPORT const char *const ForecastDictLowKey;
extern AX_EXPORT const char *const AccessibilityForecastDictConditionDescriptionKey;
}

namespace weather_ax {

inline constexpr const char *kGlueClass = "AXWeatherBZNGlue";

inline axrt::Value localized(const char *key) { return accessibilityLocalizedString(axrt::Value(key)); }
inline axrt::Value localized(const axrt::Value &key) { return accessibilityLocalizedString(key); }

// The Gregorian calendar of the device's locale and time zone.
platform::Calendar currentCalendar();
// The user's choice of Celsius (the host's shared weather preferences).
bool wantsCelsius();
// The condition text of a code (nil for none).
axrt::Value conditionText(const axrt::Value &code);
// A temperature in the host's Celsius numbers, in the unit the user wants.
axrt::Value temperatureText(const axrt::Value &number);
// The hour of an "HH:MM" time in the locale's short time style.
axrt::Value hourText(const axrt::Value &time);
// The forecast type's key in the controller's image cache (nil for other types).
axrt::Value forecastTypeKey(int64_t type);
// The regions of a view's accessibility elements, their frames doubled around their centres when
// `enlarge`.
axrt::Value imageRegionsFromElements(const axrt::Value &view, bool enlarge);

// _wc_hourlyForecastImageOfType:forCity: on a City: the host's dial image with its regions.
axrt::Value hourlyDialImage(const axrt::Call &call);

} // namespace weather_ax
