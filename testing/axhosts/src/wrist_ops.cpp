// The wrist extensions' scenario ops: the weather city screen and the stocks screens, their objects
// kept by name for later steps.
#include "scenario_internal.h"

#include <AXHosts/wrist_host.h>

#include <Brazent/record.h>

#include <axrt/keys.h>
#include <axrt/message.h>

namespace axhosts {

namespace {

using axrt::Value;

platform::Status weatherHostOp(ScenarioRun &run, const platform::Value &step) {
    defineSkeletonStep(run, step, wrist::weatherBases());
    wrist::addWeatherMembers(run.host.runtime());
    wrist::setWantsCelsius(step["celsius"].asBool().value_or(false));
    return {};
}

// {"tenDayRows", "timeDigit", "forecastsFrom" (the first forecast's hour), "forecasts" (how many)}:
// the city screen, kept as "controller", "manager", "city", "delegate", "complication".
platform::Status weatherCityOp(ScenarioRun &run, const platform::Value &step) {
    wrist::WeatherHost host =
        wrist::buildWeatherHost(static_cast<int>(step["tenDayRows"].asInt64().value_or(3)));
    if (auto digit = step["timeDigit"].asInt64())
        host.city.objectPointer()->setIvar("_timeDigit", static_cast<int>(*digit));
    if (auto count = step["forecasts"].asInt64())
        host.city.objectPointer()->setIvar(
            "_hourlyForecasts",
            Value::arrayOf(wrist::hourlyForecasts(
                static_cast<int>(step["forecastsFrom"].asInt64().value_or(0)), static_cast<int>(*count))));
    run.host.keep("controller", host.controller);
    run.host.keep("manager", host.manager);
    run.host.keep("city", host.city);
    run.host.keep("delegate", host.delegate);
    run.host.keep("complication", host.complication);
    return {};
}

platform::Status stocksHostOp(ScenarioRun &run, const platform::Value &step) {
    defineSkeletonStep(run, step, wrist::stocksBases());
    wrist::addStocksMembers(run.host.runtime(), step["marketCapLabel"].asBool().value_or(true));
    return {};
}

// {"stocks": [{"label", "ivars": {...}}...]}: the stocks "stock<i>" and the screens over them, kept as
// "manager", "list", "glance", "info" and "graph".
platform::Status stocksScreensOp(ScenarioRun &run, const platform::Value &step) {
    std::vector<Value> stocks;
    if (const auto *list = step["stocks"].asArray())
        for (const auto &entry : *list) {
            std::vector<std::pair<std::string, Value>> ivars;
            if (const auto *values = entry["ivars"].asDictionary())
                for (const auto &[name, value] : *values)
                    ivars.emplace_back(name, run.value(value));
            stocks.push_back(wrist::makeStock(run.value(entry["label"]), ivars));
            run.host.keep("stock" + std::to_string(stocks.size() - 1), stocks.back());
        }
    wrist::StocksHost host = wrist::buildStocksHost(stocks);
    run.host.keep("manager", host.manager);
    run.host.keep("list", host.list);
    run.host.keep("glance", host.glance);
    run.host.keep("info", host.info);
    run.host.keep("graph", host.graph);
    return {};
}

// ICU's times carry a narrow no-break space before "PM" in some versions and a plain one in others.
std::string plainSpaces(std::string text) {
    for (size_t at; (at = text.find("\u202f")) != std::string::npos;)
        text.replace(at, 3, " ");
    return text;
}

// {"object"}: the image regions an object lists as its elements, a line each: label and frame.
platform::Status regionsOp(ScenarioRun &run, const platform::Value &step) {
    PLATFORM_TRY_ASSIGN(Value object, run.object(step["object"]));
    run.out << "regions of " << step["object"].textOr() << ":\n";
    if (axrt::ArrayStore *regions = axrt::safeSend(object, axrt::sel("accessibilityElements")).array())
        for (const Value &region : regions->items) {
            axrt::Rect f = axrt::safeValueForKey(region, "frame").rect().value_or(axrt::Rect{});
            run.out << "  \"" << plainSpaces(axrt::safeValueForKey(region, "label").stringOr()) << "\" ("
                    << f.minX() << ", " << f.minY() << ", " << f.width() << ", " << f.height() << ")\n";
        }
    return {};
}

platform::Status wristRecordOp(ScenarioRun &run, const platform::Value &step) {
    PLATFORM_TRY_ASSIGN(Value object, run.object(step["object"]));
    run.out << brazent::wristRecord(step["object"].textOr(), object);
    return {};
}

} // namespace

void registerWristOps() {
    registerScenarioOp("wristRecord", &wristRecordOp);
    registerScenarioOp("regions", &regionsOp);
    registerScenarioOp("weatherHost", &weatherHostOp);
    registerScenarioOp("weatherCity", &weatherCityOp);
    registerScenarioOp("stocksHost", &stocksHostOp);
    registerScenarioOp("stocksScreens", &stocksScreensOp);
}

} // namespace axhosts
