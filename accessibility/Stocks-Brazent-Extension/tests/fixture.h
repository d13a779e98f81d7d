// The stocks bundle against its host: the skeleton of its declarations with the wrist framework's
// controllers as bases, the members it reads undeclared, and the extension's screens.
#pragma once

#include <AXHosts/bundle_checks.h>
#include <AXHosts/inspector.h>
#include <AXHosts/skeleton.h>
#include <AXHosts/wrist_host.h>

#include <Brazent/record.h>

#include <axrt/bundle_loader.h>
#include <axrt/message.h>
#include <axrt/testing.h>

#include <Panelry/driver.h>
#include <Panelry/view.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

// Prepares the host that the stocks tests run against. The order in start() matters: the bundle is
// loaded with its initialization held back, the host classes are defined from the categories it
// registered, the extra members are added, and only then does the pass run and check them. The
// remaining helpers make a stock and read values back through messages.
extern "C" void AXBundleLoad(axrt::Runtime &runtime);

namespace stocks_tests {

using axrt::Value;

inline axrt::LoadedBundle loadStocks() {
    auto loaded = axrt::loadLinkedAccessibilityBundle("Stocks-Brazent-Extension", &AXBundleLoad,
                                                      axrt::Initialize::Later);
    EXPECT_TRUE(loaded.ok()) << loaded.error().description();
    return loaded.ok() ? *loaded : axrt::LoadedBundle{};
}

inline std::map<std::string, std::string> controllerBases() { return axhosts::wrist::stocksBases(); }

class StocksTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    axrt::Runtime &runtime_ = axrt::Runtime::shared();

    const axrt::PassReport &start(bool marketCapLabel = true) {
        // The report returned is the earliest one recorded, so a test that starts more than once
        // resets the runtime in between.
        axrt::LoadedBundle bundle = loadStocks();
        axhosts::SkeletonVariant variant;
        variant.superclasses = controllerBases();
        axhosts::HostSkeleton::fromRegisteredCategories().define(runtime_, variant);
        axhosts::wrist::addStocksMembers(runtime_, marketCapLabel);
        axrt::initializeAccessibilityBundle(bundle);
        return axrt::ValidationManager::sharedInstance().reports().front();
    }
    static Value apple(std::vector<std::pair<std::string, Value>> ivars = {}) {
        // The defaults go in front, so an entry from the caller comes later and wins: passing
        // "_marketcap" as "--" replaces "2.9T".
        ivars.insert(ivars.begin(),
                     {{"_marketcap", Value("2.9T")}, {"_formattedChangePercent", Value("1.25")}});
        return axhosts::wrist::makeStock("Apple, 101.25", ivars);
    }
    static std::string label(const Value &object) {
        return axrt::send(object, "accessibilityLabel").stringOr();
    }
    static Value get(const Value &controller, const char *key) { return axrt::send(controller, key); }
};

} // namespace stocks_tests
