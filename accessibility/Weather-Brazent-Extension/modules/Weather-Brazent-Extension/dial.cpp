// The hourly dial: an invisible hourly view laid out with the forecasts the wrist's dial shows, whose
// elements become the dial image's regions.
//
// The dial has 11 outer positions from the hour it starts at. Hours are compared around the clock
// (the host writes them as hhmm numbers), so a forecast list that begins before midnight for a dial
// that starts after it is read from the right index rather than padded with a day of empty views.
#include "weather_ax.h"

#include <axrt/keys.h>
#include <axrt/message.h>
#include <axrt/runtime.h>
#include <axrt/services.h>

namespace weather_ax {

using axrt::Value;

namespace {

constexpr int64_t kOuterPositions = 11;

struct Operations {
    const char *outer;
    const char *centre;
};

bool operationsFor(int64_t type, Operations &ops) {
    switch (type) {
    case 0:
        ops = {"_wc_conditionImage:forClientInterface:", "_wc_conditionCenterImageForClientInterface:"};
        return true;
    case 1:
        ops = {"_wc_temperatureImage:forClientInterface:", "_wc_temperatureCenterImageForClientInterface:"};
        return true;
    case 2:
        ops = {"_wc_precipitationImage:forClientInterface:",
               "_wc_precipitationCenterImageForClientInterface:"};
        return true;
    default:
        return false;
    }
}

// The first hour the dial shows, as hhmm: this hour until a quarter past, then the next.
int64_t dialStart(int64_t timeDigit) {
    int64_t hour = timeDigit / 100, minutes = timeDigit % 100;
    if (minutes <= 15)
        return hour * 100;
    return hour < 23 ? (hour + 1) * 100 : 0;
}

// The outer views for the forecasts, or none when the list cannot fill the dial.
std::optional<std::vector<Value>> outerViews(const Value &city, const Operations &ops, const Value &interface,
                                             int64_t start) {
    Value storeHeld = axrt::safeValueForKey(city, "hourlyForecasts");
    axrt::ArrayStore *store = storeHeld.array();
    if (!store || store->items.empty())
        return std::nullopt;
    std::vector<Value> forecasts = store->items;
    int64_t first = 0;
    axrt::AXPerformSafeBlock([&] {
        first = axrt::send(Value(axrt::AXSafeClassFromString("HourlyForecast")),
                           "TimeValueFromString:", axrt::safeValueForKey(forecasts.front(), "time"))
                    .intValue();
    });
    int64_t ahead = ((first / 100 - start / 100) % 24 + 24) % 24; // hours from the dial's start to the first
    int64_t empty = 0, index = 0;
    if (ahead >= 1 && ahead < kOuterPositions)
        empty = ahead;
    else if (ahead >= kOuterPositions)
        index = 24 - ahead;
    std::vector<Value> views;
    for (int64_t i = 0; i < empty; ++i)
        views.push_back(axrt::send(Value(axrt::AXSafeClassFromString("UIView")), "new"));
    size_t end = static_cast<size_t>(index + kOuterPositions - empty);
    if (forecasts.size() < end)
        return std::nullopt;
    for (size_t i = static_cast<size_t>(index); i < end; ++i) {
        const Value &forecast = forecasts[i];
        if (axrt::safeIntegerForKey(forecast, "eventType") != 0) {
            if (++end > forecasts.size())
                return std::nullopt;
            continue;
        }
        Value view;
        axrt::AXPerformSafeBlock([&] { view = axrt::send(city, ops.outer, forecast, interface); });
        views.push_back(view);
    }
    return views;
}

} // namespace

Value hourlyDialImage(const axrt::Call &c) {
    Value image = c.callSuper();
    Value city = c.self, interface = c.arg(1);
    Operations ops{};
    if (!operationsFor(c.arg(0).intValue(), ops))
        return image;
    int64_t timeDigit = axrt::safeIntegerForKey(city, "timeDigit");
    auto outer = outerViews(city, ops, interface, dialStart(timeDigit));
    if (!outer)
        return image;
    Value centre;
    axrt::AXPerformSafeBlock([&] { centre = axrt::send(city, ops.centre, interface); });
    Value view;
    axrt::AXPerformSafeBlock([&] {
        int size = axrt::safeIntegerForKey(interface, "getScreenType") == 1 ? 2 : 1;
        view = axrt::send(axrt::send(Value(axrt::AXSafeClassFromString("HourlyWeatherView")), "alloc"),
                          "initwithSize:", size);
        axrt::send(view, "setHour:minutes:outerViews:centerView:", static_cast<unsigned>(timeDigit / 100),
                   static_cast<unsigned>(timeDigit % 100), Value::arrayOf(*outer), centre);
    });
    axrt::send(image, "setAccessibilityElements:", imageRegionsFromElements(view, true));
    return image;
}

} // namespace weather_ax
