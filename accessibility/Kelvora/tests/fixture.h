// Kelvora's tests: the bundle linked in (its strings from the build's lib/), on the charts host built
// from its own declarations, in en_US and UTC unless a test says otherwise.
#pragma once

#include <AXHosts/bundle_test.h>
#include <AXHosts/charts_host.h>
#include <AXHosts/host_builder.h>
#include <AXHosts/skeleton.h>

#include <axrt/bundle_loader.h>
#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/message.h>
#include <axrt/testing.h>
#include <axrt/validation.h>

#include <Panelry/accessibility.h>

#include <testing/device_environment.h>

#include <foundation/calendar.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

// Gives the tests one base class that loads the bundle through its entry point onto a charts host,
// with helpers for dates, labels and layout posts. The bundle's exported functions are declared
// here by hand, so their signatures must stay in step with the bundle's definitions.
extern "C" void AXBundleLoad(axrt::Runtime &runtime);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wreturn-type-c-linkage"
extern "C" axrt::Value accessibilityDescriptionForPercentages(double calories, double brisk, double active,
                                                              bool capped);
extern "C" bool accessibilityUseImperialUnits();
#pragma GCC diagnostic pop

namespace kelvora_tests {

using axrt::Value;

class KelvoraTest : public axhosts::BundleHostTest<axhosts::ChartsHost> {
protected:
    KelvoraTest() : BundleHostTest("Kelvora", &AXBundleLoad) {}
    static platform::Date at(int y, int m, int d, int h, int min = 0) {
        // A fixed locale and time zone keep the expected hours the same on every machine.
        return platform::Calendar({"en_US"}, platform::TimeZone::utc())
            .dateFromComponents({y, m, d, h, min, 0});
    }
    static std::string label(const Value &element) {
        return axrt::send(element, "accessibilityLabel").stringOr();
    }
    static size_t layoutPosts() {
        size_t n = 0;
        // Each comparison adds 0 or 1, so posts of other kinds are not counted.
        for (const auto &post : Panelry::accessibilityPosts())
            n += post.notification == Panelry::AccessibilityNotification::LayoutChanged;
        return n;
    }
};

} // namespace kelvora_tests
