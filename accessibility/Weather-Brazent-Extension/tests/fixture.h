// The weather bundle against its host: the skeleton of its declarations on the wrist framework's
// controller, the host behaviour and undeclared members of the fixture, and the city screen.
#pragma once

#include <AXHosts/bundle_checks.h>
#include <AXHosts/skeleton.h>
#include <AXHosts/wrist_host.h>

#include <axrt/bundle_loader.h>
#include <axrt/keys.h>
#include <axrt/message.h>
#include <axrt/services.h>
#include <axrt/testing.h>

#include <Panelry/driver.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

extern "C" void AXBundleLoad(axrt::Runtime &runtime);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wreturn-type-c-linkage"
extern "C" axrt::Value AccessibilityWeatherDescriptionForConditionCode(unsigned code);
#pragma GCC diagnostic pop

namespace weather_tests {

using axrt::Value;

inline axrt::LoadedBundle loadWeather() {
    auto loaded = axrt::loadLinkedAccessibilityBundle("Weather-Brazent-Extension", &AXBundleLoad,
                                                      axrt::Initialize::Later);
    EXPECT_TRUE(loaded.ok()) << loaded.error().description();
    return loaded.ok() ? *loaded : axrt::LoadedBundle{};
}

class WeatherTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    axrt::Runtime &runtime_ = axrt::Runtime::shared();

    const axrt::PassReport &start() {
        axrt::LoadedBundle bundle = loadWeather();
        axhosts::SkeletonVariant variant;
        variant.superclasses = axhosts::wrist::weatherBases();
        axhosts::HostSkeleton::fromRegisteredCategories().define(runtime_, variant);
        axhosts::wrist::addWeatherMembers(runtime_);
        axrt::initializeAccessibilityBundle(bundle);
        return axrt::ValidationManager::sharedInstance().reports().front();
    }
    // ICU writes "4:00 PM" with a narrow no-break space; the tests compare plain text.
    static std::string plainSpaces(std::string text) {
        for (size_t at; (at = text.find("\u202f")) != std::string::npos;)
            text.replace(at, 3, " ");
        return text;
    }
    static std::string label(const Value &object) {
        return axrt::send(object, "accessibilityLabel").stringOr();
    }
    // The labels of the regions a dial image of `type` gets for the city at `timeDigit`.
    std::vector<std::string> dialLabels(const axhosts::wrist::WeatherHost &host, int type, int timeDigit,
                                        const std::vector<Value> &forecasts) {
        host.city.objectPointer()->setIvar("_timeDigit", timeDigit);
        host.city.objectPointer()->setIvar("_hourlyForecasts", Value::arrayOf(forecasts));
        Value image = axrt::send(host.city, "_wc_hourlyForecastImageOfType:forCity:", type, host.controller);
        std::vector<std::string> labels;
        if (axrt::ArrayStore *regions = axrt::send(image, "accessibilityElements").array())
            for (const Value &region : regions->items)
                labels.push_back(plainSpaces(axrt::safeValueForKey(region, "label").stringOr()));
        return labels;
    }
};

} // namespace weather_tests
