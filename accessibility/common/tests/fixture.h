// SampleAX's tests: a sample host (the classes its categories target), the bundle linked into the
// test or loaded from the build's lib/, and its pass reports.
#pragma once

#include <axrt/bundle_loader.h>
#include <axrt/kit.h>
#include <axrt/message.h>
#include <axrt/runtime.h>
#include <axrt/testing.h>
#include <axrt/validation.h>

#include <testing/device_environment.h>

#include <foundation/error.h>

#include <gtest/gtest.h>

// Gives the tests a sample host, a way to load the bundle linked into the test, and the reports of
// its validation passes. A test defines the host classes first and then loads the bundle, whose
// glue runs the main pass during the load. The bundle's entry is declared here because the linked
// load passes its address to the loader.
extern "C" void AXBundleLoad(axrt::Runtime &runtime);

namespace sample_ax_tests {

using axrt::Call;
using axrt::Value;

class SampleAXTest : public ::testing::Test {
protected:
    // Declared before runtime_, so the environment is set up before this fixture asks for the
    // shared runtime.
    testing_support::DeviceEnvironment env_;
    axrt::Runtime &runtime_ = axrt::Runtime::shared();

    // The host the sample categories are written for.
    void defineSampleHost();
    // The bundle's code linked into this test, found in lib/ for its strings.
    void loadLinkedSampleAX();
    // A live reference to the manager's list: a later call sees the passes run in between.
    const std::vector<axrt::PassReport> &reports() {
        return axrt::ValidationManager::sharedInstance().reports();
    }
    axrt::Value make(std::string_view cls) {
        return axrt::send(axrt::Value(runtime_.classNamed(cls)), "new");
    }
};

inline void SampleAXTest::defineSampleHost() {
    // The card category's validations require loadRings to be a required method of this protocol.
    runtime_.defineProtocol("SampleCardDataSource").required.insert(axrt::sel("loadRings"));
    // Class, ivar and method names and type strings here have to match the category's validations;
    // a mismatch turns the pass's checks to NO.
    runtime_.defineClass("SampleCardView", "UIView")
        .ivar("_titleLabel", "UILabel")
        .ivar("_subtitle", "QOBString")
        .ivar("_rings", "QOBString")
        .protocol("SampleCardDataSource")
        .method("subtitle", "@", [](const Call &c) { return c.object()->ivar("_subtitle"); })
        .method("refreshWithCount:", "vi",
                [](const Call &c) {
                    c.object()->setIvar("_subtitle", Value(std::to_string(c.arg(0).intValue()) + " days"));
                    return Value();
                })
        .method("loadRings", "@",
                [](const Call &c) -> Value {
                    Value rings = c.object()->ivar("_rings");
                    // Raises until a test sets _rings, which exercises the safe block around the
                    // category's call.
                    if (rings.isNil())
                        platform::raise(platform::kInternalInconsistencyException, "no ring data yet");
                    return rings;
                })
        .classMethod("cardWithTitle:", "@@", [](const Call &c) {
            // Allocates from the receiver, so a subclass would get a card of its own class.
            Value card =
                axrt::send(axrt::send(c.self, "alloc"), "initWithFrame:", axrt::Rect::make(0, 0, 100, 60));
            Value label = axrt::send(axrt::Value(axrt::AXSafeClassFromString("UILabel")), "new");
            axrt::send(label, "setText:", c.arg(0));
            axrt::send(card, "addSubview:", label);
            card.objectPointer()->setIvar("_titleLabel", label);
            return card;
        });
    // Has no methods of its own; the viewDidLoad that the category validates and overrides comes
    // from PNLViewController.
    runtime_.defineClass("SampleListController", "PNLViewController");
}

inline void SampleAXTest::loadLinkedSampleAX() {
    auto loaded = axrt::loadLinkedAccessibilityBundle("SampleAX", &AXBundleLoad);
    // A failed assertion returns only from this helper, so the calling test goes on to its next
    // line.
    ASSERT_TRUE(loaded.ok()) << loaded.error().description();
}

} // namespace sample_ax_tests
