// Ostrel on the voice assistant's view built from its own declarations: whole and broken.
#include <AXHosts/bundle_test.h>
#include <AXHosts/health_host.h>
#include <AXHosts/inspector.h>

#include <axrt/bundle_loader.h>
#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/message.h>
#include <axrt/testing.h>
#include <axrt/validation.h>

#include <Panelry/driver.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <optional>

// Runs the bundle on an assistant view built by the fixture, first on the whole host and then with
// each declared member removed. The tests change the view's variables between requests, which
// works because the bundle reads them anew each time. Parts are found again by names made from the
// view's name, such as assistant_helpButton, so the view has to be built before they are looked
// up.
extern "C" void AXBundleLoad(axrt::Runtime &runtime);

namespace {

using axrt::Value;

class OstrelTest : public axhosts::BundleHostTest<axhosts::AssistantHost> {
protected:
    OstrelTest() : BundleHostTest("Ostrel", &AXBundleLoad) {}
    // Copies the array into a vector, so that later changes to the view do not affect what was
    // read.
    std::vector<Value> list(const Value &array) {
        std::vector<Value> items;
        for (int64_t i = 0, n = axrt::send(array, "count").intValue(); i < n; ++i)
            items.push_back(axrt::send(array, "objectAtIndex:", i));
        return items;
    }
};

TEST_F(OstrelTest, ThePassNamesOnlyItsTargetAndRunsOnce) {
    EXPECT_TRUE(report().checksPassed) << report().text();
    EXPECT_EQ(report().targetName, "Ostrel.framework AX Bundle");
    EXPECT_TRUE(report().overrideProcessName.empty());
    // An empty optional means that the pass never set the flag, which differs from setting it to
    // false.
    EXPECT_FALSE(report().debugBuild.has_value());
    EXPECT_EQ(report().installed, (std::vector<std::string>{"ORUIAumraViewAccessibility on ORUIAumraView"}));
    // A second initialization must not add a second report, since the bundle asks for one pass per
    // process.
    axrt::initializeAccessibilityBundle(bundle_);
    EXPECT_EQ(axrt::ValidationManager::sharedInstance().reports().size(), 1u);
}

TEST_F(OstrelTest, TheViewOffersItsPartsInOrderOrItsLockViewAlone) {
    Value view = fixture_->assistantView("assistant", false);
    std::vector<Value> elements = list(axrt::send(view, "accessibilityElements"));
    std::vector<std::string> names;
    for (const Value &e : elements)
        names.push_back(axrt::classNameOf(e));
    // Class names are compared instead of objects. The status view stands second and is a plain
    // view in this host.
    EXPECT_EQ(names, (std::vector<std::string>{"AumraUIHelpButton", "UIView", "UIButton",
                                               "AumraUIAudioRoutePickerButton"}));
    // Clearing one variable takes out one entry, so four become three.
    view.objectPointer()->setIvar("_helpButton", Value());
    EXPECT_EQ(list(axrt::send(view, "accessibilityElements")).size(), 3u);

    Value locked = fixture_->assistantView("locked", true);
    elements = list(axrt::send(locked, "accessibilityElements"));
    ASSERT_EQ(elements.size(), 1u);
    // The locked view has its buttons too, but none of them may appear beside the lock view.
    EXPECT_TRUE(elements[0].equals(builder_->object("locked._lockView")));
}

TEST_F(OstrelTest, TestingChildrenGainTheContentViewOnce) {
    Value view = fixture_->assistantView("assistant", false);
    Value content = builder_->object("assistant.content");
    Value other = builder_->object("assistant_helpButton");
    // This variable supplies what the host's own method returns, which the override then extends.
    view.objectPointer()->setIvar("_hostTestingChildren", Value::arrayOf({other}));
    std::vector<Value> children = list(axrt::send(view, "_accessibilityUserTestingChildren"));
    ASSERT_EQ(children.size(), 2u);
    EXPECT_TRUE(children[0].equals(other));
    // The content view goes at the end, so the host's own order is kept.
    EXPECT_TRUE(children[1].equals(content));
    // With the content view already listed the count stays at two. It is placed first here, so the
    // check must search the whole list and not just its last entry.
    view.objectPointer()->setIvar("_hostTestingChildren", Value::arrayOf({content, other}));
    EXPECT_EQ(list(axrt::send(view, "_accessibilityUserTestingChildren")).size(), 2u);
}

TEST_F(OstrelTest, TheReportButtonIsLabelledFromTheOstrelTable) {
    Value view = fixture_->assistantView("assistant", false);
    Value button = builder_->object("assistant_reportBugButton");
    axrt::send(view, "_configureReportBugButton");
    EXPECT_EQ(axrt::send(button, "accessibilityLabel").stringOr(), "Report a problem");
    EXPECT_TRUE(axrt::send(button, "isAccessibilityElement").boolValue());
    // The label is wiped to show that a layout pass alone puts it back.
    axrt::send(button, "setAccessibilityLabel:", Value());
    axrt::send(view, "layoutSubviews");
    EXPECT_EQ(axrt::send(button, "accessibilityLabel").stringOr(), "Report a problem");
}

TEST_F(OstrelTest, EachDroppedMemberFailsNamingItAndTheViewStillAnswers) {
    const std::vector<std::string> members = skeleton_->memberDeclarations();
    // A skeleton that came back nearly empty would otherwise let the loop pass unnoticed.
    ASSERT_GE(members.size(), 6u);
    for (const std::string &member : members) {
        SCOPED_TRACE(member);
        // The reload has to come before the view is built, so that the view is made on the reduced
        // host.
        reloadDropping(member);
        expectFailureNaming(member);
        Value view = fixture_->assistantView("assistant", false);
        EXPECT_NO_THROW(axhosts::Inspector::dump(builder_->object("window")));
        EXPECT_NO_THROW(axrt::send(view, "_accessibilityUserTestingChildren"));
        // Only instance variables feed the element list, and _contentView is not one of its four.
        // Dropping any other variable leaves 3 entries; dropping a method or _contentView leaves
        // 4.
        bool partDropped = member.starts_with("ivar ") && member.find("_contentView") == std::string::npos;
        EXPECT_EQ(axrt::send(axrt::send(view, "accessibilityElements"), "count").intValue(),
                  partDropped ? 3 : 4);
    }
}

} // namespace
