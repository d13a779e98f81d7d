// Fitness's tests: the bundle linked in, on the activity host built from its own declarations; Kelvora,
// when a test wants it, loaded from the build as a module of its own.
#pragma once

#include <AXHosts/activity_host.h>
#include <AXHosts/bundle_test.h>

#include <axrt/associated.h>
#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/message.h>

#include <foundation/calendar.h>

extern "C" void AXBundleLoad(axrt::Runtime &runtime);

namespace fitness_tests {

using axrt::Value;

class FitnessTest : public axhosts::BundleHostTest<axhosts::ActivityHost> {
protected:
    FitnessTest() : BundleHostTest("Fitness", &AXBundleLoad) {}
    void loadKelvora() {
        auto kelvora = axrt::loadAccessibilityBundle("Kelvora", axrt::Initialize::Later);
        ASSERT_TRUE(kelvora.ok()) << kelvora.error().description();
    }
    static platform::Date day(int y, int m, int d) {
        return platform::Calendar({"en_US"}, platform::TimeZone::utc())
            .dateFromComponents({y, m, d, 0, 0, 0});
    }
    static std::string label(const Value &v) { return axrt::send(v, "accessibilityLabel").stringOr(); }
    static std::string value(const Value &v) { return axrt::send(v, "accessibilityValue").stringOr(); }
    axrt::Object *object(const char *name) { return builder_->object(name).objectPointer(); }
};

} // namespace fitness_tests
