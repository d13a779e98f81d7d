// Host skeletons from SampleAX's declarations: whole they validate, and each broken variant fails
// naming what broke while the overrides still answer their fallbacks.
#include <AXHosts/host_builder.h>
#include <AXHosts/inspector.h>
#include <AXHosts/skeleton.h>

#include <axrt/bundle_loader.h>
#include <axrt/kit.h>
#include <axrt/testing.h>

#include <Panelry/driver.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

// Tests load SampleAX from its linked entry point with initialization put off, derive a host
// skeleton from the categories it registered, define that skeleton's classes, and only then
// initialize the bundle so its checks run against them. A SkeletonVariant drops, retypes, delays
// or makes raise chosen declarations, and the pass reports show what the checks noticed. The
// runtime, validation manager and driver are shared state, so a test that goes through several
// variants has to reset them and load the bundle again each time.
extern "C" void AXBundleLoad(axrt::Runtime &runtime);

namespace axhosts {
namespace {

using axrt::Value;

class SkeletonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Later keeps the checks from running before a test has defined the host classes they look
        // for.
        auto loaded = axrt::loadLinkedAccessibilityBundle("SampleAX", &AXBundleLoad, axrt::Initialize::Later);
        ASSERT_TRUE(loaded.ok()) << loaded.error().description();
        bundle_ = *loaded;
        // The skeleton is read from the registered categories, so this has to follow the load.
        skeleton_ = HostSkeleton::fromRegisteredCategories();
    }
    const axrt::PassReport &initialize(const SkeletonVariant &variant = {}) {
        // Classes must be defined before the bundle is initialized, or its checks would find none
        // of them. The front report is this pass's own only when no earlier pass has reported
        // since the last reset.
        skeleton_->define(runtime_, variant);
        axrt::initializeAccessibilityBundle(bundle_);
        return axrt::ValidationManager::sharedInstance().reports().front();
    }
    // A method declaration ("method -[Class selector] ...") that the class's kit superclass answers.
    bool inheritedFromTheKit(const std::string &member) {
        if (!member.starts_with("method -["))
            return false;
        // The class name starts at 9, just past "method -[". For "method -[SampleCardView
        // loadRings]" the space is at 23 and the bracket at 33, which gives the 9 characters of
        // "loadRings".
        size_t space = member.find(' ', 9), close = member.find(']');
        axrt::Class *named = runtime_.classNamed(member.substr(9, space - 9));
        // The lookup starts at the superclass, so the class's own method is never counted as
        // inherited. An unknown class gives null and the answer is false.
        axrt::Class *cls = named ? named->superclass() : nullptr;
        const axrt::Method *m =
            cls ? cls->lookup(axrt::Side::Instance, axrt::sel(member.substr(space + 1, close - space - 1)))
                : nullptr;
        return m && axrt::isKitClass(m->owner);
    }
    testing_support::DeviceEnvironment env_;
    axrt::Runtime &runtime_ = axrt::Runtime::shared();
    axrt::LoadedBundle bundle_;
    // Optional because the skeleton can't be built until SetUp has loaded the bundle.
    std::optional<HostSkeleton> skeleton_;
};

TEST_F(SkeletonTest, TheWholeSkeletonHasEveryDeclaredMemberAndValidates) {
    EXPECT_EQ(skeleton_->classNames(),
              (std::vector<std::string>{"SampleCardView", "SampleLateView", "SampleListController"}));
    const axrt::PassReport &report = initialize();
    EXPECT_TRUE(report.checksPassed) << report.text();
    axrt::Class *card = runtime_.classNamed("SampleCardView");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->superclass()->name(), "UIView");
    EXPECT_EQ(card->ivar("_titleLabel")->type, "UILabel");
    EXPECT_EQ(card->lookup(axrt::Side::Instance, axrt::sel("refreshWithCount:"))->types, "vi");
    EXPECT_TRUE(card->conformsTo("SampleCardDataSource"));
    EXPECT_EQ(runtime_.classNamed("SampleListController")->superclass()->name(), "PNLViewController");
    // A method answers the variable of its name.
    HostBuilder host;
    Value view = host.view("card", "SampleCardView", axrt::Rect::make(0, 0, 10, 10));
    view.objectPointer()->setIvar("_subtitle", Value("from the variable"));
    EXPECT_EQ(axrt::send(view, "subtitle").stringOr(), "from the variable");
}

TEST_F(SkeletonTest, EachDroppedMemberFailsNamingItAndTheOverridesStillAnswer) {
    // Kept as a separate list because SetUp replaces skeleton_ on each round of the loop.
    const std::vector<std::string> members = skeleton_->memberDeclarations();
    // A short or empty list would let the loop pass while testing little or nothing.
    ASSERT_GE(members.size(), 8u);
    for (const std::string &member : members) {
        SCOPED_TRACE(member);
        // Both resets come before SetUp, so the bundle is loaded into a cleared runtime and the
        // front report belongs to this member.
        axrt::testkit::reset();
        Panelry::Driver::resetAll();
        SetUp();
        SkeletonVariant variant;
        variant.dropped = {member};
        const axrt::PassReport &report = initialize(variant);
        if (inheritedFromTheKit(member)) {
            EXPECT_TRUE(report.checksPassed) << report.text(); // the kit's own method still answers
        } else {
            EXPECT_FALSE(report.checksPassed);
            // Exactly one failure shows that dropping a member doesn't make the checks of other
            // members fail.
            ASSERT_EQ(report.failures.size(), 1u) << report.text();
            EXPECT_EQ(report.failures[0].declaration, member);
        }
        // Every installed category still runs and answers.
        HostBuilder host;
        axrt::Class *cls = runtime_.classNamed("SampleCardView");
        // In a variant where the card's class doesn't descend from UIView it can't be made with a
        // frame, so it is made as a plain object.
        Value card = cls->isSubclassOf(runtime_.classNamed("UIView"))
                         ? host.view("card", "SampleCardView", axrt::Rect::make(0, 0, 100, 40))
                         : host.make("card", "SampleCardView");
        EXPECT_NO_THROW(Inspector::dump(host.object("window")));
        EXPECT_NO_THROW(Inspector::line(card));
        EXPECT_EQ(axrt::send(card, "accessibilityLabel").stringOr(), "Sample card");
    }
}

TEST_F(SkeletonTest, AVariableOfTheWrongClassAndARaisingMethod) {
    SkeletonVariant variant;
    // A variant picks a member by its full declaration text, quoted type included, in the form
    // memberDeclarations gives.
    variant.retyped = {"ivar SampleCardView._titleLabel of type \"UILabel\""};
    variant.raising = {"method -[SampleCardView loadRings] \"@\""};
    const axrt::PassReport &report = initialize(variant);
    // The raising method is still declared with its right type, so it passes the checks and only
    // the retyped variable fails; the raise matters once accessibilityValue is asked for below.
    ASSERT_EQ(report.failures.size(), 1u) << report.text();
    EXPECT_EQ(report.failures[0].reason, "type is \"QOBObject\", not \"UILabel\"");
    HostBuilder host;
    Value card = host.view("card", "SampleCardView", axrt::Rect::make(0, 0, 100, 40));
    EXPECT_EQ(axrt::send(card, "accessibilityValue").stringOr(), "No rings"); // the start value
}

TEST_F(SkeletonTest, ALateClassIsInstalledByTheLatePassAfterItsBundleLoads) {
    SkeletonVariant variant;
    variant.late = {"SampleLateView"};
    initialize(variant);
    EXPECT_FALSE(runtime_.hasClass("SampleLateView"));
    // The same variant goes to define and defineLate, so the class held back by the first is the
    // one supplied when the host bundle loads.
    runtime_.loadHostBundle("SampleLateKit", [&](axrt::Runtime &r) { skeleton_->defineLate(r, variant); });
    // The late pass waits on the driver's clock; without these 0.5 s there would be only the
    // report from initialize.
    Panelry::Driver().advance(platform::seconds(0.5));
    const auto &reports = axrt::ValidationManager::sharedInstance().reports();
    // The first report is from initialize, the second from the late pass, which is read next.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].installed,
              (std::vector<std::string>{"SampleLateViewAccessibility on SampleLateView"}));
}

} // namespace
} // namespace axhosts
