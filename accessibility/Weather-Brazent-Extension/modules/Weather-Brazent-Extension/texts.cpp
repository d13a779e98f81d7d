// The texts the weather categories build from host values.
#include "weather_ax.h"

#include <Brazent/Brazent.h>

#include <axrt/formatting.h>
#include <axrt/keys.h>
#include <axrt/message.h>
#include <axrt/runtime.h>

#include <foundation/calendar.h>
#include <foundation/clock.h>
#include <foundation/process.h>

namespace weather_ax {

using axrt::Value;

// Turns raw host values into spoken texts, cache keys and image regions, keeping no state between
// calls. Preferences and calendar settings are read afresh on each call, so a changed unit or time
// zone shows in the next text. A condition code or time that can't be read gives nil instead of an
// error. Codes below zero are turned away before the cast, which would make 4294967295 of -1.
Value conditionText(const Value &code) {
    if (!code.isNumber() || code.intValue() < 0)
        return {};
    return AccessibilityWeatherDescriptionForConditionCode(static_cast<unsigned>(code.intValue()));
}

bool wantsCelsius() {
    Value preferences = axrt::safeSend(Value(axrt::AXSafeClassFromString("WeatherPreferences")),
                                       axrt::sel("sharedPreferences"));
    return axrt::safeBoolForKey(preferences, "isCelsius");
}

platform::Calendar currentCalendar() {
    // A zone name the platform doesn't know falls back to UTC, so a calendar always comes back.
    return platform::Calendar(
        platform::Locale{platform::process::locale()},
        platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc()));
}

Value temperatureText(const Value &number) {
    return axrt::AXTemperatureFromStringInUnits(number, axrt::kAXTemperatureUnitCelsius, wantsCelsius());
}

Value hourText(const Value &time) {
    const std::string *text = time.string();
    if (!text || text->empty())
        return {};
    int hour = 0;
    try {
        // Takes the digits before the colon, so "16:00" gives 16; without a colon the whole text
        // is parsed. std::stoi throws on text such as "ab" or a number too large for int, and both
        // end as nil.
        hour = std::stoi(text->substr(0, text->find(':')));
    } catch (const std::exception &) {
        return {};
    }
    platform::Calendar calendar = currentCalendar();
    // Today's date only carries the hour. Minute and second are cleared, so "15:40" is spoken as
    // the full hour 15:00.
    platform::DateComponents day = calendar.components(platform::Clock::now());
    day.hour = hour;
    day.minute = 0;
    day.second = 0;
    return axrt::AXDateStringForFormat(Value(calendar.dateFromComponents(day)), "jmm");
}

Value forecastTypeKey(int64_t type) {
    switch (type) {
    case 0:
        return Value(kForecastTypeConditionKey);
    case 1:
        return Value(kForecastTypeTemperatureKey);
    case 2:
        return Value(kForecastTypePrecipitationKey);
    default:
        return {};
    }
}

Value imageRegionsFromElements(const Value &view, bool enlarge) {
    axrt::safeSend(view, axrt::sel("layoutIfNeeded"));
    Value regions = Value::arrayOf({}, true);
    Value elementsHeld = axrt::safeSend(view, axrt::sel("accessibilityElements"));
    axrt::ArrayStore *elements = elementsHeld.array();
    if (!elements)
        return regions;
    // Walks a copy of the list, because the messages sent in the loop could change the view's own
    // elements.
    for (const Value &element : std::vector<Value>(elements->items)) {
        axrt::Rect frame = axrt::safeValueForKey(element, "frame").rect().value_or(axrt::Rect{});
        // Moving the origin back by half the size keeps the centre: 20 by 20 at (90, 10) becomes
        // 40 by 40 at (80, 0).
        if (enlarge)
            frame = axrt::Rect::make(frame.minX() - frame.width() / 2, frame.minY() - frame.height() / 2,
                                     frame.width() * 2, frame.height() * 2);
        regions.array()->items.push_back(
            brazent::makeImageRegion(axrt::safeSend(element, axrt::sel("accessibilityLabel")), frame));
    }
    return regions;
}

} // namespace weather_ax
