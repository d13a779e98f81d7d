// Weather condition codes as spoken texts, and the strings the bundle shares with its host.
#include "weather_ax.h"

#include <array>

extern "C" {
// These three follow the order of the type numbers used for the dial: 0 condition, 1 temperature,
// 2 precipitation. A const at namespace scope is private to its file unless it was declared extern
// earlier, and the extern "C" braces do not change that, so the declarations in the header have to
// stay.
const char *const kForecastTypeConditionKey = "ForecastTypeCondition";
const char *const kForecastTypeTemperatureKey = "ForecastTypeTemperature";
const char *const kForecastTypePrecipitationKey = "ForecastTypePrecipitation";
// The day name, high and low keys are read by labelTenDayRows from dictionaries that the host
// builds. Their spelling must therefore match the host's; with another spelling the lookup finds
// nothing and the row's label loses its value.
const char *const ForecastDictDayNameKey = "dayOfWeekName";
const char *const ForecastDictHighKey = "forecastHigh";
const char *const ForecastDictLowKey = "forecastLow";
// Unlike the three keys above, this entry is written by the bundle itself: weekdayDictionaries
// sets or erases it, and labelTenDayRows reads it for the icon's label. Both use this constant, so
// the two ends stay in step.
const char *const AccessibilityForecastDictConditionDescriptionKey =
    "accessibilityForecastConditionDescription";
}

namespace {

// The key of each code below 48, by position; 45 and 46 repeat 39 and 41 as the host's codes do.
const std::array<const char *, 48> &conditionKeys() {
    // A condition code is used directly as the index, so an entry must never be moved, removed or
    // inserted in the middle: code 0 is the tornado key and code 47 the isolated thundershowers
    // key. The size is fixed at 48. Dropping a line would still compile, but it would shift the
    // codes after it and leave a null pointer at the end. The table is built once, on the first
    // call, and shared by reference afterwards.
    static const std::array<const char *, 48> keys = {"WeatherConditionTornado",
                                                      "WeatherConditionTropicalStorm",
                                                      "WeatherConditionHurricane",
                                                      "WeatherConditionSevereThunderstorm",
                                                      "WeatherConditionThunderstorm",
                                                      "WeatherConditionMixedRainAndSnow",
                                                      "WeatherConditionMixedRainAndSleet",
                                                      "WeatherConditionMixedSnowAndSleet",
                                                      "WeatherConditionFreezingDrizzle",
                                                      "WeatherConditionDrizzle",
                                                      "WeatherConditionFreezingRain",
                                                      "WeatherConditionShowers1",
                                                      "WeatherConditionRain",
                                                      "WeatherConditionSnowFlurries",
                                                      "WeatherConditionSnowShowers",
                                                      "WeatherConditionBlowingSnow",
                                                      "WeatherConditionSnow",
                                                      "WeatherConditionHail",
                                                      "WeatherConditionSleet",
                                                      "WeatherConditionDust",
                                                      "WeatherConditionFog",
                                                      "WeatherConditionHaze",
                                                      "WeatherConditionSmoky",
                                                      "WeatherConditionBreezy",
                                                      "WeatherConditionWindy",
                                                      "WeatherConditionFrigid",
                                                      "WeatherConditionCloudy",
                                                      "WeatherConditionMostlyCloudyNight",
                                                      "WeatherConditionMostlyCloudyDay",
                                                      "WeatherConditionPartlyCloudyNight",
                                                      "WeatherConditionPartlyCloudyDay",
                                                      "WeatherConditionClearNight",
                                                      "WeatherConditionSunny",
                                                      "WeatherConditionMostlySunnyNight",
                                                      "WeatherConditionMostlySunnyDay",
                                                      "WeatherConditionMixedRainFall",
                                                      "WeatherConditionHot",
                                                      "WeatherConditionIsolatedThunderstorms",
                                                      "WeatherConditionScatteredThunderstorms",
                                                      "WeatherConditionScatteredShowers",
                                                      "WeatherConditionHeavyRain",
                                                      "WeatherConditionScatteredSnowShowers",
                                                      "WeatherConditionHeavySnow",
                                                      "WeatherConditionBlizzard",
                                                      "NotAvailable",
                                                      "WeatherConditionScatteredShowers",
                                                      "WeatherConditionScatteredSnowShowers",
                                                      "WeatherConditionIsolatedThundershowers"};
    return keys;
}

} // namespace

// Turns a condition code into its localized text. Code 3200 lies far outside the table and has its
// own "unknown" text, so it is tested separately. Code 32 gives the text for
// WeatherConditionSunny, and code 44 is an ordinary table entry with its own "NotAvailable" key.
axrt::Value AccessibilityWeatherDescriptionForConditionCode(unsigned code) {
    if (code == 3200)
        return weather_ax::localized("unknown.condition");
    // The code is unsigned, so this one comparison covers the whole range: a negative number
    // converted on the way in becomes very large and fails it.
    if (code < conditionKeys().size())
        return weather_ax::localized(conditionKeys()[code]);
    // Codes from 48 up, other than 3200, give nil rather than the "unknown" text. Callers have to
    // allow for that, as weekdayDictionaries does when it erases the description for a nil text.
    return {};
}
