// The city screen's controller (the summary, the ten-day rows, the hourly dial's regions) and the
// data delegate that passes the complication's label on.
#include "weather_ax.h"

#include <AXCommon/format.h>

#include <axrt/associated.h>
#include <axrt/keys.h>
#include <axrt/message.h>
#include <axrt/runtime.h>
#include <axrt/services.h>

#include <algorithm>
#include <cctype>

using axrt::Call;
using axrt::Value;

namespace {

// Looks a key up without assuming the Value is a dictionary: a wrong type and a missing key both
// give nil. The found value is returned by value, so no pointer into the dictionary leaves the
// function.
Value entry(const Value &dictionary, const char *key) {
    axrt::DictionaryStore *d = dictionary.dictionary();
    const Value *v = d ? d->find(Value(key)) : nullptr;
    return v ? *v : Value();
}

bool sameIgnoringCase(const std::string &a, const std::string &b) {
    // The size test must come first, because this form of std::equal reads as many characters from
    // b as a has. The casts are needed because std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The full weekday name for a short one, as a key of the table; the short name when none matches.
Value fullWeekday(const Value &shortName) {
    platform::Calendar calendar = weather_ax::currentCalendar();
    std::vector<std::string> shorts = calendar.weekdayNames(platform::WeekdayNameStyle::StandaloneShort);
    std::vector<std::string> fulls = calendar.weekdayNames(platform::WeekdayNameStyle::Full);
    std::string name = shortName.stringOr();
    // The two name lists are matched by position, so the index found in one is used in the other:
    // if shorts[2] is "Tue", a row named "TUE" takes fulls[2]. The bound on both sizes keeps that
    // second lookup in range.
    for (size_t i = 0; i < shorts.size() && i < fulls.size(); ++i)
        if (sameIgnoringCase(shorts[i], name))
            return weather_ax::localized(Value(fulls[i]));
    return shortName.isString() ? weather_ax::localized(shortName) : Value();
}

// Sends the controller's current city through wc_applyCityDataToRemoteCityInterface: again, which
// runs City's override and so sets the controller's summary label. It does nothing when there is
// no city list or the index falls outside it.
void reloadCity(const Value &controller) {
    Value manager =
        axrt::safeCast(axrt::safeValueForKey(controller, "updateManager"), "WeatherCompanionUpdateManager");
    Value citiesHeld = axrt::safeValueForKey(manager, "cities");
    axrt::ArrayStore *cities = citiesHeld.array();
    int64_t index = axrt::safeIntegerForKey(controller, "cityIndex");
    // The negative test comes before the cast to size_t, which would turn -1 into a huge number.
    // With 3 cities, indexes 0 to 2 pass.
    if (!cities || index < 0 || static_cast<size_t>(index) >= cities->items.size())
        return;
    Value city = axrt::safeCast(cities->items[static_cast<size_t>(index)], "City");
    axrt::AXPerformSafeBlock([&] { axrt::send(city, "wc_applyCityDataToRemoteCityInterface:", controller); });
}

// Labels each table row from the dictionary at the same index. It must run after the host has
// taken the new dictionaries, so that the labels go on the rows as they then stand.
void labelTenDayRows(const Value &controller, const Value &dictionaries) {
    axrt::ArrayStore *days = dictionaries.array();
    if (!days)
        return;
    // The loop works from its own copy of the list, so calls into the host's table cannot change
    // what it is walking through.
    std::vector<Value> items = days->items;
    Value table =
        axrt::safeCast(axrt::safeValueForKey(controller, "tenDayForecastTable"), "BZNInterfaceTable");
    int64_t rows = axrt::safeIntegerForKey(table, "numberOfRows");
    // Stops at the shorter of rows and dictionaries: with 10 rows and 7 dictionaries, rows 0 to 6
    // are labelled and the others are left alone.
    for (int64_t i = 0; i < rows && static_cast<size_t>(i) < items.size(); ++i) {
        Value row;
        axrt::AXPerformSafeBlock(
            [&] { row = axrt::send(table, "rowControllerAtIndex:", static_cast<long long>(i)); });
        const Value &day = items[static_cast<size_t>(i)];
        axrt::send(axrt::safeValueForKey(row, "name"),
                   "setAccessibilityLabel:", fullWeekday(entry(day, ForecastDictDayNameKey)));
        axrt::send(axrt::safeValueForKey(row, "high"), "setAccessibilityLabel:",
                   axcommon::formatString(weather_ax::localized("high.accessibility.label"),
                                          {entry(day, ForecastDictHighKey)}));
        axrt::send(axrt::safeValueForKey(row, "low"), "setAccessibilityLabel:",
                   axcommon::formatString(weather_ax::localized("low.accessibility.label"),
                                          {entry(day, ForecastDictLowKey)}));
        Value icon = axrt::safeValueForKey(row, "icon");
        // The icon is made an element of its own so that its condition text can be reached. The
        // text is the entry weekdayDictionaries added, and it is nil when the code had none.
        axrt::send(icon, "setIsAccessibilityElement:", true);
        axrt::send(icon,
                   "setAccessibilityLabel:", entry(day, AccessibilityForecastDictConditionDescriptionKey));
    }
}

// The regions of one forecast type, kept per controller with the image cache they came from: a
// controller that answers another cache (a new update) gets its regions made again.
Value regionsOfType(const Value &controller, int64_t type) {
    // A type without a key gives nil at once, before anything is read or stored on the controller.
    Value key = weather_ax::forecastTypeKey(type);
    if (key.isNil())
        return {};
    std::string storageKey = axrt::AXStringForVariables({Value("accessibilityImageRegion"), key});
    Value cache = axrt::safeValueForKey(controller, "tenHourForecastCache");
    Value kept = axrt::accessibilityValueForKey(controller, storageKey);
    // The stored pair is the cache at 0 and its regions at 1. Caches are compared by the address
    // of their dictionary, not by content, so another dictionary with equal entries still causes
    // the regions to be made again.
    if (axrt::ArrayStore *pair = kept.array();
        pair && pair->items.size() == 2 && pair->items[0].dictionary() == cache.dictionary())
        return pair->items[1];
    // The cache entry for this type is asked for its accessibilityElements, the property
    // hourlyDialImage fills on the image it returns.
    Value regions = axrt::safeSend(entry(cache, key.string()->c_str()), axrt::sel("accessibilityElements"));
    axrt::accessibilitySetRetainedValue(controller, Value::arrayOf({cache, regions}), storageKey);
    return regions;
}

void setDialRegions(const Value &controller) {
    // Prepares the regions of all three types, not just the one on show, so a later switch finds
    // them stored as long as the cache is the same. The results are dropped here because
    // regionsOfType keeps them on the controller.
    for (int64_t type : {1, 0, 2})
        regionsOfType(controller, type);
    Value dial = axrt::safeValueForKey(controller, "hourlyDial");
    // The dial stops being a single element, and its regions are set in its place.
    axrt::send(dial, "setIsAccessibilityElement:", false);
    axrt::send(dial, "setAccessibilityImageRegions:",
               regionsOfType(controller, axrt::safeIntegerForKey(controller, "forecastType")));
}

} // namespace

AX_SAFE_CATEGORY(WeatherCompanionCityControllerAccessibility, "WeatherCompanionCityController") {
    category.validations([](axrt::ValidationManager &m) {
        const char *host = "WeatherCompanionCityController";
        m.validateClass(host);
        m.validateClassHasInstanceMethodWithFullSignature(host, "setForcastDictionariesCache:", {"v", "@"});
        for (const char *getter :
             {"tenDayForecastTable", "updateManager", "hourlyDial", "tenHourForecastCache"})
            m.validateClassHasInstanceMethodWithFullSignature(host, getter, {"@"});
        m.validateClassHasInstanceMethodWithFullSignature(host, "cityIndex", {"i"});
        m.validateClassHasInstanceMethodWithFullSignature(host, "forecastType", {"i"});
        m.validateClassHasInstanceMethodWithFullSignature(host,
                                                          "updateHourlyDialWithForecastType:", {"v", "i"});
        m.validateClass("BZNInterfaceTable");
        m.validateClassHasInstanceMethodWithFullSignature("BZNInterfaceTable", "numberOfRows", {"i"});
        m.validateClassHasInstanceMethodWithFullSignature("BZNInterfaceTable",
                                                          "rowControllerAtIndex:", {"@", "i"});
        m.validateClass("DayForecastRow");
        for (const char *getter : {"name", "high", "low", "icon"})
            m.validateClassHasInstanceMethodWithFullSignature("DayForecastRow", getter, {"@"});
        m.validateClass("WeatherCompanionUpdateManager");
        m.validateClassHasInstanceMethodWithFullSignature("WeatherCompanionUpdateManager", "cities", {"@"});
        m.validateClass("City");
        m.validateClassHasInstanceMethodWithFullSignature(
            "City", "wc_applyCityDataToRemoteCityInterface:", {"v", "@"});
    });
    // The host loads first; applying the city again afterwards gives the controller its label
    // without waiting for the next update.
    category.method("_accessibilityLoadAccessibilityInformation", "v", [](const Call &c) {
        c.callSuper();
        reloadCity(c.self);
        return Value();
    });
    category.method("setForcastDictionariesCache:", "v@", [](const Call &c) {
        c.callSuper();
        labelTenDayRows(c.self, c.arg(0));
        return Value();
    });
    // The host switches the dial first, so the forecastType read in setDialRegions is the one now
    // shown. The method's own argument is not used for that.
    category.method("updateHourlyDialWithForecastType:", "vi", [](const Call &c) {
        c.callSuper();
        setDialRegions(c.self);
        return Value();
    });
}

// The delegate keeps no label: the one it is given goes to the complication it hands the wrist.
AX_SAFE_CATEGORY(WeatherCompanionDataDelegateAccessibility, "WeatherCompanionDataDelegate") {
    category.validations([](axrt::ValidationManager &m) {
        m.validateClass("WeatherCompanionDataDelegate");
        m.validateClassHasInstanceMethodWithFullSignature("WeatherCompanionDataDelegate", "complicationData",
                                                          {"@"});
    });
    // Reads complicationData on each call, so the label reaches the complication held at that
    // moment. The host's setter is not called.
    category.method("setAccessibilityLabel:", "v@", [](const Call &c) {
        axrt::send(axrt::safeValueForKey(c.self, "complicationData"), "setAccessibilityLabel:", c.arg(0));
        return Value();
    });
}
