// Safe categories on host classes: what the super binding reaches, installing twice, late targets,
// and plain categories on the root class.
#include "fixture.h"

#include <axrt/monitor.h>
#include <axrt/safe_category.h>

#include <foundation/error.h>

namespace axrt::tests {
namespace {

using O = InstallResult::Outcome;

// Installs safe categories on small host classes and reads, from the strings the methods answer,
// which implementations ran and in what order. An override made with prefixingSuper puts its mark
// before whatever its super binding answers, so "S+A+base" spells out the whole call chain. A
// category is first defined through category() and takes effect on its target when
// installSafeCategory is called, whose result the tests compare.
class InstallationTest : public RuntimeTest {
protected:
    // Base has no `spoken` of its own and gets it from the root class's category, Sub adds
    // nothing, and Loud has its own `spoken`. These give the replaced, inherited and overridden
    // cases below.
    void SetUp() override {
        runtime_.addCategory("QOBObject", "HostPriv", {{Side::Instance, "spoken", "@", answer("root")}});
        runtime_.defineClass("Base", "QOBObject")
            .method("label", "@", answer("base"))
            .classMethod("make", "@", answer("made"));
        runtime_.defineClass("Sub", "Base");
        runtime_.defineClass("Loud", "Base").method("spoken", "@", answer("loud"));
    }
    // Defines the category without installing it, so tests choose the order of installation.
    void category(const std::string &name, const std::string &target, std::vector<MethodSpec> methods) {
        defineSafeCategory(runtime_, {name, target, nullptr, std::move(methods)});
    }
    std::string call(std::string_view cls, std::string_view selector) {
        return send(make(cls), selector).stringOr();
    }
};

TEST_F(InstallationTest, SuperReachesTheReplacedTheInheritedAndTheRootCategorysMethod) {
    category("BaseAccessibility", "Base",
             {{Side::Instance, "label", "@", prefixingSuper("A+")},
              {Side::Instance, "spoken", "@", prefixingSuper("A+")},
              {Side::Class, "make", "@", prefixingSuper("A+")}});
    category("SubAccessibility", "Sub", {{Side::Instance, "label", "@", prefixingSuper("S+")}});

    // Sub's category first: its super is whatever Base answers when it is called.
    EXPECT_EQ(runtime_.installSafeCategory("SubAccessibility").outcome, O::Installed);
    // Base's category is not installed yet, so Sub's super still finds the host's own method.
    EXPECT_EQ(call("Sub", "label"), "S+base");
    EXPECT_EQ(runtime_.installSafeCategory("BaseAccessibility").outcome, O::Installed);

    // For Sub's label the call runs through Sub's override (S+), Base's override (A+) and the
    // host's method (base). Sub was installed first, so a super bound at installation would have
    // given "S+base" here.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"Base", "label", "A+base"},  // replaced the host's own method
        {"Sub", "label", "S+A+base"}, // inherited at call time, Base's override included
        {"Base", "spoken", "A+root"}, // the root category's method
        {"Loud", "spoken", "loud"},   // a subclass's own method beats the override on its base
        {"Sub", "spoken", "A+root"},
    };
    for (const auto &[cls, selector, expected] : cases)
        EXPECT_EQ(call(cls, selector), expected) << cls << " " << selector;
    // Sent to the class object: Sub has no `make`, so it inherits Base's overridden class method.
    EXPECT_EQ(send(Value(runtime_.classNamed("Sub")), "make").stringOr(), "A+made");
}

TEST_F(InstallationTest, AnAddedMethodWithNothingInheritedRaisesOnSuper) {
    category("BaseAccessibility", "Base", {{Side::Instance, "brandNew", "@", prefixingSuper("A+")}});
    runtime_.installSafeCategory("BaseAccessibility");
    // The error belongs to the call, not the installation: the override runs, and its callSuper
    // finds no implementation in Base or above.
    EXPECT_THROW(send(make("Base"), "brandNew"), platform::Exception);
}

TEST_F(InstallationTest, ASecondInstallationChangesNothing) {
    category("BaseAccessibility", "Base", {{Side::Instance, "label", "@", prefixingSuper("A+")}});
    EXPECT_EQ(runtime_.installSafeCategory("BaseAccessibility").outcome, O::Installed);
    InstallResult again = runtime_.installSafeCategory("BaseAccessibility");
    EXPECT_EQ(again.outcome, O::AlreadyInstalled);
    EXPECT_EQ(again.reason, "already installed");
    // One mark shows the override was applied once; a second application would read "A+A+base".
    EXPECT_EQ(call("Base", "label"), "A+base");
    EXPECT_TRUE(runtime_.isInstalled("BaseAccessibility", "Base"));
}

TEST_F(InstallationTest, AnAbsentTargetIsSkippedUntilItsBundleLoads) {
    category("LateViewAccessibility", "LateView", {{Side::Instance, "label", "@", prefixingSuper("L+")}});
    // A missing target is reported as an outcome, not raised, and the category stays defined for a
    // later attempt.
    InstallResult early = runtime_.installSafeCategory("LateViewAccessibility");
    EXPECT_EQ(early.outcome, O::TargetNotLoaded);
    EXPECT_EQ(early.reason, "target class LateView is not loaded");

    int reports = 0;
    BinaryMonitor::sharedInstance().addHandlerForBundleName("LateKit", [&] { ++reports; });
    runtime_.loadHostBundle("LateKit", [](Runtime &r) { r.defineClass("LateView", "Base"); });
    EXPECT_EQ(reports, 1);
    // Loading the bundle made the class exist but did not install the category, or this would be
    // AlreadyInstalled. Whoever waits for a bundle has to install again afterwards.
    EXPECT_EQ(runtime_.installSafeCategory("LateViewAccessibility").outcome, O::Installed);
    EXPECT_EQ(call("LateView", "label"), "L+base");
}

TEST_F(InstallationTest, OnlySafeCategoriesInstall) {
    EXPECT_EQ(runtime_.installSafeCategory("NoSuchAccessibility").outcome, O::NoSuchCategory);
    // Base is a known class but no safe category, which is told apart from a name nobody defined.
    EXPECT_EQ(runtime_.installSafeCategory("Base").outcome, O::NotASafeCategory);
    defineSafeCategory(runtime_, {"NamelessAccessibility", "", nullptr, {}});
    EXPECT_EQ(runtime_.installSafeCategory("NamelessAccessibility").outcome, O::NoTargetName);
}

TEST_F(InstallationTest, ACategoryHasTheShapeOfTheRuntimesSafeCategories) {
    category("BaseAccessibility", "Base", {});
    Class *cls = runtime_.classNamed("BaseAccessibility");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->superclass()->name(), "__BaseAccessibility_super");
    EXPECT_EQ(cls->superclass()->superclass()->name(), "UIAccessibilitySafeCategory");
    // The target is given by name. The class selector below answers UIAccessibilitySafeCategory
    // and not Base, so it cannot be used to find the target.
    EXPECT_EQ(send(Value(cls), "safeCategoryTargetClassName").stringOr(), "Base");
    EXPECT_EQ(send(Value(cls), "safeCategoryTargetClass").classValue(),
              runtime_.classNamed("UIAccessibilitySafeCategory"));
}

TEST_F(InstallationTest, APlainCategoryOnALaterClassWaitsForIt) {
    // Added before the class exists; defining Later is enough to attach it, with no installation
    // call as a safe category needs.
    runtime_.addCategory("Later", "Priv", {{Side::Instance, "extra", "@", answer("x")}});
    runtime_.defineClass("Later", "QOBObject");
    EXPECT_EQ(call("Later", "extra"), "x");
}

} // namespace
} // namespace axrt::tests
