// The inspector reads what Panelry's walk reaches, and elements that are no views.
#include <AXHosts/host_builder.h>
#include <AXHosts/inspector.h>

#include <axrt/services.h>
#include <axrt/testing.h>

#include <Panelry/accessibility.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace axhosts {
namespace {

using axrt::Value;

// Each test builds a small window through HostBuilder, sends accessibility setters to its objects
// as messages, and compares the text Inspector returns with literal lines. The first also checks
// the result against Panelry's own walk over the same window, so a change to either walk shows up
// there. env_ is declared before host_, so the device environment exists before the builder and
// outlives it.
class InspectorTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    HostBuilder host_;
};

TEST_F(InspectorTest, ItWalksAsPanelryDoesAndReachesElementsThatAreNoViews) {
    host_.label("title", "Activity", axrt::Rect::make(10, 10, 100, 20));
    Value hidden = host_.label("hidden", "Never read", axrt::Rect::make(10, 40, 100, 20));
    axrt::send(hidden, "setHidden:", true);
    Value week = host_.view("week", "UIView", axrt::Rect::make(0, 100, 320, 60));
    Value day = axrt::send(Value(host_.runtime().classNamed("PNLLayer")), "new");
    axrt::send(day, "setFrame:", axrt::Rect::make(5, 5, 40, 40));
    // The sublayer link gives the layer a place on screen: its frame at y 5 inside "week", which
    // starts at y 100, is dumped at y 105.
    axrt::send(axrt::send(week, "layer"), "addSublayer:", day);
    axrt::send(day, "setAccessibilityLabel:", "Monday");
    axrt::send(day, "setAccessibilityValue:", "50%");
    axrt::send(day, "setAccessibilityTraits:", static_cast<unsigned long long>(Panelry::kTraitButton));
    // Naming the layer as an element of "week" is what brings it into the dump; "week" itself gets
    // no line.
    axrt::send(week, "setAccessibilityElements:", Value::arrayOf({day}));
    Value toggle = host_.view("toggle", "UISwitch", axrt::Rect::make(10, 200, 51, 31));
    axrt::send(toggle, "setAccessibilityIdentifier:", "rings");

    EXPECT_EQ(Inspector::dump(host_.object("window")),
              "UILabel label=\"Activity\" traits=text frame=(10, 10, 100, 20)\n"
              "PNLLayer label=\"Monday\" value=\"50%\" traits=button frame=(5, 105, 40, 40)\n"
              "UISwitch #rings value=\"0\" traits=button frame=(10, 200, 51, 31)\n");
    // Panelry reaches the same views (the layer is no view, so its walk leaves it out).
    auto views = Panelry::accessibilityElementsUnder(host_.window());
    // Title and toggle remain, since the hidden label is left out too; the assertion stops the
    // test before views[1] is read from a shorter list.
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[1]->accessibilityIdentifier(), "rings");
}

TEST_F(InspectorTest, AModalViewHidesItsSiblings) {
    host_.label("behind", "Behind", axrt::Rect::make(0, 0, 10, 10));
    Value loading = host_.view("loading", "UIView", axrt::Rect::make(0, 0, 320, 480));
    axrt::send(loading, "setAccessibilityViewIsModal:", true);
    // The last argument puts the spinner inside the modal view, so it stays readable while
    // "behind", beside that view, drops out.
    host_.label("spinner", "Loading", axrt::Rect::make(0, 0, 10, 10), "loading");
    EXPECT_EQ(Inspector::dump(host_.object("root")),
              "UILabel label=\"Loading\" traits=text frame=(0, 0, 10, 10)\n");
}

TEST_F(InspectorTest, PostsAndTraitNames) {
    axrt::UIAccessibilityPostNotification(axrt::UIAccessibilityScreenChangedNotification);
    axrt::UIAccessibilityPostNotification(axrt::UIAccessibilityAnnouncementNotification,
                                          Value("started.pairing"));
    EXPECT_EQ(Inspector::posts(), "screen changed\nannouncement \"started.pairing\"\n");
    // A bit without a name is printed in hex after the named ones: bit 50 is 4 followed by twelve
    // zero digits.
    EXPECT_EQ(Inspector::traitNames(Panelry::kTraitAdjustable | Panelry::kTraitPicker | (1ull << 50)),
              "adjustable,picker,0x4000000000000");
}

} // namespace
} // namespace axhosts
