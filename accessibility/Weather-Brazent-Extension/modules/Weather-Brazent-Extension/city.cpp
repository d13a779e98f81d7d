// The city: its summary, the dial's outer and centre images, the weekday forecast dictionaries,
// and the hourly view the dial's regions are laid out in.
#include "weather_ax.h"

#include <AXCommon/format.h>

#include <axrt/formatting.h>
#include <axrt/keys.h>
#include <axrt/message.h>
#include <axrt/runtime.h>
#include <axrt/services.h>

using axrt::Call;
using axrt::Value;

namespace {

// Reads the front of dayForecasts, the entry whose high and low the city's summary speaks.
// daysHeld stays in scope because days is a raw pointer into what it holds. A missing, non-array
// or empty list gives a nil Value, which callers must test for.
Value firstDayForecast(const Value &city) {
    Value daysHeld = axrt::safeValueForKey(city, "dayForecasts");
    axrt::ArrayStore *days = daysHeld.array();
    return days && !days->items.empty() ? days->items.front() : Value();
}

// Builds the spoken summary in a fixed order: name, temperature, condition, high, low. The high
// and low come from the first day's forecast, while temperature and condition come from the city
// itself. With no forecast day, high and low stay nil and the first three parts are still passed
// on.
Value dayLabel(const Value &city) {
    Value day = firstDayForecast(city);
    Value high, low;
    if (!day.isNil()) {
        high = axcommon::formatString(weather_ax::localized("high.accessibility.label"),
                                      {weather_ax::temperatureText(axrt::safeValueForKey(day, "high"))});
        low = axcommon::formatString(weather_ax::localized("low.accessibility.label"),
                                     {weather_ax::temperatureText(axrt::safeValueForKey(day, "low"))});
    }
    return axrt::UIAXStringForVariables(
        {axrt::safeValueForKey(city, "name"),
         weather_ax::temperatureText(axrt::safeValueForKey(city, "temperature")),
         weather_ax::conditionText(axrt::safeValueForKey(city, "conditionCode")), high, low});
}

// The host's image for a forecast, labelled with the forecast's hour and `detail`.
Value labelled(const Call &c, const Value &detail) {
    // callSuper runs the host's drawing with the original arguments, so the caller gets the host's
    // own image back with just a label added. Argument 0 must be the hourly forecast, since its
    // "time" opens the label.
    Value image = c.callSuper();
    Value forecast = c.arg(0);
    axrt::send(image, "setAccessibilityLabel:",
               axrt::UIAXStringForVariables(
                   {weather_ax::hourText(axrt::safeValueForKey(forecast, "time")), detail}));
    return image;
}

// Used for the precipitation and temperature centres, whose label is a fixed text that needs
// nothing from the image. The condition centre reads its label from the image, so it does this
// work itself.
Value labelledCentre(const Call &c, const Value &label) {
    Value image = c.callSuper();
    axrt::send(image, "setAccessibilityLabel:", label);
    return image;
}

// Copies the host's weekday dictionaries and gives each copy a condition text, which
// labelTenDayRows later reads for the row's icon. The host's own dictionaries are left unchanged.
// When the host's answer or the forecasts argument is not an array, the result is an empty array.
Value weekdayDictionaries(const Call &c) {
    Value hosts;
    axrt::AXPerformSafeBlock([&] { hosts = c.callSuper(); });
    axrt::ArrayStore *list = hosts.array();
    axrt::ArrayStore *forecasts = c.arg(0).array();
    Value answer = Value::arrayOf({}, true);
    // Dictionaries and forecasts are paired by index, and the shorter list sets the length: 10
    // dictionaries with 9 forecasts give 9 entries.
    for (size_t i = 0; list && forecasts && i < list->items.size() && i < forecasts->items.size(); ++i) {
        axrt::DictionaryStore *d = list->items[i].dictionary();
        Value copy = Value::dictionaryOf(d ? d->entries : std::vector<std::pair<Value, Value>>{}, true);
        // The first entry takes the city's current condition code, so it agrees with the summary
        // from dayLabel. Later entries take the code from their own forecast's "icon".
        Value code = i == 0 ? axrt::safeValueForKey(c.self, "conditionCode")
                            : axrt::safeValueForKey(forecasts->items[i], "icon");
        Value text = weather_ax::conditionText(code);
        // A code without a text removes the key, so a reader finds no entry rather than a nil
        // value or one copied from the host.
        if (text.isNil())
            copy.dictionary()->erase(Value(AccessibilityForecastDictConditionDescriptionKey));
        else
            copy.dictionary()->set(Value(AccessibilityForecastDictConditionDescriptionKey), text);
        answer.array()->items.push_back(copy);
    }
    return answer;
}

} // namespace

AX_SAFE_CATEGORY(CityBZNAccessibility, "City") {
    // Lists the host classes and signatures that the overrides below and the dial code depend on.
    // An override that starts using another host method should have its signature added here.
    category.validations([](axrt::ValidationManager &m) {
        m.validateClass("City");
        m.validateClassHasInstanceMethodWithFullSignature(
            "City", "wc_applyCityDataToRemoteCityInterface:", {"v", "@"});
        for (const char *getter : {"name", "temperature", "dayForecasts"})
            m.validateClassHasInstanceMethodWithFullSignature("City", getter, {"@"});
        m.validateClassHasInstanceMethodWithFullSignature("City", "conditionCode", {"I"});
        for (const char *image :
             {"_wc_conditionImage:forClientInterface:", "_wc_precipitationImage:forClientInterface:",
              "_wc_temperatureImage:forClientInterface:"})
            m.validateClassHasInstanceMethodWithFullSignature("City", image, {"@", "@", "@"});
        m.validateClassHasInstanceMethodWithFullSignature(
            "City", "_wc_hourlyForecastImageOfType:forCity:", {"@", "i", "@"});
        for (const char *centre : {"_wc_conditionCenterImageForClientInterface:",
                                   "_wc_precipitationCenterImageForClientInterface:",
                                   "_wc_temperatureCenterImageForClientInterface:"})
            m.validateClassHasInstanceMethodWithFullSignature("City", centre, {"@", "@"});
        m.validateClassHasInstanceMethodWithFullSignature("City", "timeDigit", {"i"});
        m.validateClassHasInstanceMethodWithFullSignature(
            "City",
            "_wc_weekdayForecastDictionariesFromForecasts:temperatureDataIsInCelsius:targetDeviceType:",
            {"@", "@", "c", "i"});
        m.validateClass("DayForecast");
        m.validateClassHasInstanceMethodWithFullSignature("DayForecast", "high", {"@"});
        m.validateClassHasInstanceMethodWithFullSignature("DayForecast", "low", {"@"});
        m.validateClassHasInstanceMethodWithFullSignature("DayForecast", "icon", {"I"});
        m.validateClass("HourlyForecast");
        // The signature is a signed int here, while City's conditionCode above is unsigned; each
        // string has to match its own class.
        m.validateClassHasInstanceMethodWithFullSignature("HourlyForecast", "conditionCode", {"i"});
        m.validateClassHasInstanceMethodWithFullSignature("HourlyForecast", "percentPrecipitation", {"f"});
        m.validateClassHasInstanceMethodWithFullSignature("HourlyForecast", "detail", {"@"});
        m.validateClassHasInstanceMethodWithFullSignature("HourlyForecast", "time", {"@"});
        // hourlyDialImage reads this value to choose the hourly view's size: a screen type of 1
        // gives size 2, and other values give size 1.
        m.validateProtocolHasOptionalInstanceMethod("WeatherCompanionRemoteCityInterface", "getScreenType");
        m.validateClass("HourlyWeatherView");
        m.validateClassHasInstanceMethodWithFullSignature("HourlyWeatherView", "initwithSize:", {"@", "i"});
        m.validateClassHasInstanceMethodWithFullSignature(
            "HourlyWeatherView", "setHour:minutes:outerViews:centerView:", {"v", "I", "I", "@", "@"});
    });
    // The interface gets its label before the host's code fills it in. The type string gives the
    // return type first and then the arguments, so "v@" is a void method taking one object.
    category.method("wc_applyCityDataToRemoteCityInterface:", "v@", [](const Call &c) {
        axrt::send(c.arg(0), "setAccessibilityLabel:", axrt::send(c.self, "accessibilityLabelForDay"));
        c.callSuper();
        return Value();
    });
    category.method("accessibilityLabelForDay", "@", [](const Call &c) { return dayLabel(c.self); });
    category.method("_wc_conditionImage:forClientInterface:", "@@@", [](const Call &c) {
        return labelled(c, weather_ax::conditionText(axrt::safeValueForKey(c.arg(0), "conditionCode")));
    });
    // The host's figure is divided by 100 before formatting, so 40 is passed on as 0.4.
    category.method("_wc_precipitationImage:forClientInterface:", "@@@", [](const Call &c) {
        float percent = axrt::safeFloatForKey(c.arg(0), "percentPrecipitation");
        return labelled(c, Value(axrt::UIAXFormatFloatWithPercentage(percent / 100.0f)));
    });
    category.method("_wc_temperatureImage:forClientInterface:", "@@@", [](const Call &c) {
        return labelled(c, axcommon::formatString(
                               weather_ax::localized("degrees.label"),
                               {weather_ax::temperatureText(axrt::safeValueForKey(c.arg(0), "detail"))}));
    });
    // The label is made from the "text" of the image the host has just returned, so callSuper has
    // to run first.
    category.method("_wc_conditionCenterImageForClientInterface:", "@@", [](const Call &c) {
        Value image = c.callSuper();
        axrt::send(image, "setAccessibilityLabel:",
                   axcommon::formatString(weather_ax::localized("current.temperature.label"),
                                          {axrt::safeValueForKey(image, "text")}));
        return image;
    });
    category.method("_wc_precipitationCenterImageForClientInterface:", "@@", [](const Call &c) {
        return labelledCentre(c, weather_ax::localized("precipitation.label"));
    });
    // The unit is looked up on each call, so the label follows the current setting.
    category.method("_wc_temperatureCenterImageForClientInterface:", "@@", [](const Call &c) {
        return labelledCentre(
            c, weather_ax::localized(weather_ax::wantsCelsius() ? "celsius.label" : "fahrenheit.label"));
    });
    category.method(
        "_wc_weekdayForecastDictionariesFromForecasts:temperatureDataIsInCelsius:targetDeviceType:", "@@ci",
        [](const Call &c) { return weekdayDictionaries(c); });
    // Argument 0 is the forecast type and argument 1 is used as the client interface, although the
    // selector calls it forCity. When the hourly view cannot be built from the forecasts, the
    // host's image comes back without added elements.
    category.method("_wc_hourlyForecastImageOfType:forCity:", "@i@",
                    [](const Call &c) { return weather_ax::hourlyDialImage(c); });
    category.method(
        "_accessibilityImageRegionsFromElementsInObject:shouldIncreaseFrame:", "@@c",
        [](const Call &c) { return weather_ax::imageRegionsFromElements(c.arg(0), c.arg(1).boolValue()); });
}

AX_SAFE_CATEGORY(HourlyWeatherViewAccessibility, "HourlyWeatherView") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClass("HourlyWeatherView");
        m.validateClassHasInstanceMethodWithFullSignature("HourlyWeatherView", "outerViews", {"@"});
        m.validateClassHasInstanceMethodWithFullSignature("HourlyWeatherView", "centerView", {"@"});
    });
    // Puts the centre first and then the outer views in their array order, which is the order a
    // reader of the elements receives. A nil centre is left out, and a missing outerViews array
    // adds nothing, so the result is an array in every case.
    category.method("accessibilityElements", "@", [](const Call &c) {
        Value elements = Value::arrayOf({}, true);
        Value centre = axrt::safeValueForKey(c.self, "centerView");
        if (!centre.isNil())
            elements.array()->items.push_back(centre);
        Value outerHeld = axrt::safeValueForKey(c.self, "outerViews");
        if (axrt::ArrayStore *outer = outerHeld.array())
            for (const Value &view : outer->items)
                elements.array()->items.push_back(view);
        return elements;
    });
}
