// Kelvora's tests: the bundle linked in (its strings from the build's lib/), on the charts host built
// from its own declarations, in en_US and UTC unless a test says otherwise.
#pragma once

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

class KelvoraTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("DEVICE_LOCALE", "en_US", 1);
        ::setenv("TZ", "UTC", 1);
        load();
    }
    void TearDown() override {
        ::unsetenv("DEVICE_LOCALE");
        ::unsetenv("TZ");
    }
    void load(const axhosts::SkeletonVariant &broken = {}) {
        auto loaded = axrt::loadLinkedAccessibilityBundle("Kelvora", &AXBundleLoad, axrt::Initialize::Later);
        ASSERT_TRUE(loaded.ok()) << loaded.error().description();
        skeleton_ = axhosts::HostSkeleton::fromRegisteredCategories();
        host_.emplace();
        charts_.emplace(*host_, *skeleton_, broken);
        axrt::initializeAccessibilityBundle(*loaded);
        Panelry::clearAccessibilityPosts();
    }
    const axrt::PassReport &report() { return axrt::ValidationManager::sharedInstance().reports().back(); }
    static platform::Date at(int y, int m, int d, int h, int min = 0) {
        return platform::Calendar({"en_US"}, platform::TimeZone::utc())
            .dateFromComponents({y, m, d, h, min, 0});
    }
    static std::string label(const Value &element) {
        return axrt::send(element, "accessibilityLabel").stringOr();
    }
    static size_t layoutPosts() {
        size_t n = 0;
        for (const auto &post : Panelry::accessibilityPosts())
            n += post.notification == Panelry::AccessibilityNotification::LayoutChanged;
        return n;
    }

    testing_support::DeviceEnvironment env_;
    std::optional<axhosts::HostSkeleton> skeleton_;
    std::optional<axhosts::HostBuilder> host_;
    std::optional<axhosts::ChartsHost> charts_;
};

} // namespace kelvora_tests
