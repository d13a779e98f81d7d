// The home-screen layout editor, installed by its late pass once the host's bundle loads: icon
// names, the element list, and the drag announcements.
#include <AXHosts/bridge_host.h>
#include <AXHosts/host_builder.h>
#include <AXHosts/inspector.h>
#include <AXHosts/skeleton.h>

#include <axrt/bundle_loader.h>
#include <axrt/message.h>
#include <axrt/testing.h>

#include <Panelry/driver.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

// Declared by hand because SetUp passes this entry point's address to the loader.
extern "C" void AXBundleLoad(axrt::Runtime &runtime);

namespace {

using axrt::Value;

// Overlapping matches count too, since the search resumes one character past each hit: "aa" in
// "aaa" gives 2.
size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class LayoutTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    axrt::Runtime &runtime_ = axrt::Runtime::shared();
    Panelry::Driver driver_;

    void SetUp() override {
        // Initialize::Later holds the bundle's set-up back until initializeAccessibilityBundle
        // below, so the host classes and their members are defined before it looks for them.
        auto loaded = axrt::loadLinkedAccessibilityBundle("Bridge", &AXBundleLoad, axrt::Initialize::Later);
        ASSERT_TRUE(loaded.ok()) << loaded.error().description();
        axhosts::SkeletonVariant variant;
        variant.superclasses = axhosts::bridge::bridgeBases();
        axhosts::bridge::addLayoutEditorVariant(variant);
        skeleton_ = axhosts::HostSkeleton::fromRegisteredCategories();
        skeleton_->define(runtime_, variant);
        axhosts::bridge::addBridgeMembers(runtime_);
        axrt::initializeAccessibilityBundle(*loaded);
        // The layout classes are defined only inside this callback, so they don't exist during the
        // first pass and have to be picked up by the late one.
        runtime_.loadHostBundle("TrunselLayoutSettings", [&](axrt::Runtime &r) {
            axhosts::bridge::defineLayoutIconClasses(r);
            skeleton_->defineLate(r, variant);
        });
        // Lets half a second pass on the driver, so that work put off by the bundle load is done
        // before the test body reads the reports.
        driver_.advance(platform::seconds(0.5));
    }
    // Adds the icon under the view named "content", so host_ must be filled and that view made
    // first. Icons without a bundle ID, such as the clock, leave _bundleID unset.
    Value icon(const std::string &name, const char *cls, axrt::Rect frame, const char *bundleID = nullptr) {
        Value v = host_->view(name, cls, frame, "content");
        if (bundleID)
            v.objectPointer()->setIvar("_bundleID", bundleID);
        return v;
    }
    std::optional<axhosts::HostSkeleton> skeleton_;
    std::optional<axhosts::HostBuilder> host_;
};

TEST_F(LayoutTest, TheLatePassInstallsTheEditorAndADragNamesTheNeighbourAndTheQuarterOnce) {
    const auto &reports = axrt::ValidationManager::sharedInstance().reports();
    // An assertion rather than an expectation, because reports[1], the late pass's report, is read
    // next.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].targetName, "AX Bridge - Layout Settings");
    EXPECT_EQ(reports[1].installed.size(), 5u) << reports[1].text();

    host_.emplace();
    Value field = host_->view("field", "TRNUIFieldOfIconsView", axrt::Rect::make(0, 0, 300, 300));
    Value content = host_->view("content", "UIView", axrt::Rect::make(0, 0, 300, 300), "field");
    field.objectPointer()->setIvar("_contentView", content);
    Value drag = host_->view("drag", "UIView", axrt::Rect::make(0, 0, 40, 40), "");
    field.objectPointer()->setIvar("_dragView", drag);
    Value clock = icon("clock", "TRNUILayoutClockView", axrt::Rect::make(125, 125, 50, 50));
    // The icon spans 230 to 270 across and 180 to 220 down, so its centre height is 200. A drag to
    // (190, 200) is level with it and 40 points short of its left edge.
    Value mail = icon("mail", "TRNUIFarloResourceGrabberIconView", axrt::Rect::make(230, 180, 40, 40),
                      "com.corvane.cuffet.mail");
    Value unknown = icon("unknown", "TRNUIFarloResourceGrabberIconView", axrt::Rect::make(10, 10, 40, 40),
                         "org.example.unlisted");
    icon("calendar", "TRNUILayoutCalendarView", axrt::Rect::make(60, 230, 40, 40));

    Value elements = axrt::send(field, "accessibilityElements");
    ASSERT_NE(elements.array(), nullptr);
    // The four icons only: the drag view is held by the field but lies outside "content".
    EXPECT_EQ(elements.array()->items.size(), 4u);
    EXPECT_EQ(axrt::send(clock, "accessibilityLabel").stringOr(), "Clock");
    EXPECT_TRUE(axrt::send(clock, "accessibilityHint").isNil());
    EXPECT_EQ(axrt::send(mail, "accessibilityLabel").stringOr(), "Mail");
    EXPECT_EQ(axrt::send(mail, "accessibilityHint").stringOr(), "Double-tap and hold, then drag to move");
    // An identifier with no known name gives no label, not the raw identifier.
    EXPECT_TRUE(axrt::send(unknown, "accessibilityLabel").isNil());

    // The same point is sent three times but must be announced once. In the 300 by 300 field the
    // middle is (150, 150), so (190, 200) falls in the lower right quarter.
    for (int step = 0; step < 3; ++step)
        axrt::send(field, "dragToPoint:translation:", axrt::Point{190, 200}, axrt::Point{1, 1});
    std::string posts = axhosts::Inspector::posts();
    EXPECT_EQ(count(posts, "announcement \"to the left of Mail, lower right\""), 1u) << posts;
    // Over the clock's centre line with nothing beside: no announcement at all.
    axrt::send(field, "dragToPoint:translation:", axrt::Point{150, 20}, axrt::Point{1, 1});
    // Comparing the whole log with the earlier copy shows that nothing of any kind was posted.
    EXPECT_EQ(axhosts::Inspector::posts(), posts);
}

} // namespace
