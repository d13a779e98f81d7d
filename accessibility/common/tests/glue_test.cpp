// The glue's variants: once or on every call, the names a pass sets, late passes after host
// bundles load, and bundles' own string tables.
#include "fixture.h"

#include <axrt/monitor.h>

#include <Panelry/driver.h>

#include <dlfcn.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wreturn-type-c-linkage"
// Tests when the glue runs its passes, what each variant sets, and which string table a lookup
// reads. A test picks the variant before loading, because the glue reads it while the bundle
// loads; it then checks the pass reports, sending the initialization again or loading the late
// host bundle where needed. The last tests load built bundles by name instead of the linked one.
extern "C" axrt::Value accessibilityLocalizedString(const axrt::Value &key);
extern "C" axrt::Value SampleAXAccessibilityLocalizedString(const axrt::Value &key);
#pragma GCC diagnostic pop

namespace sample_ax_tests {
namespace {

using Lookup = axrt::Value (*)(const axrt::Value &);

class GlueTest : public SampleAXTest {
protected:
    // Call it before the bundle loads: initialize asks for the variant when it runs, and falls
    // back to "once" if the function is not registered.
    void variant(const char *name) {
        runtime_.registerFunction("SampleAXVariant", [name](std::span<const Value>) { return Value(name); });
    }
    // Sends the glue's own class method, so a repeat goes through the same token check as the
    // first run.
    void initializeAgain() {
        axrt::send(Value(runtime_.classNamed("AXSampleGlue")), "accessibilityInitializeBundle");
    }
    void loadLateKit() {
        runtime_.loadHostBundle("SampleLateKit", [](axrt::Runtime &r) {
            // The bundle may be loaded twice in one test; the check keeps the second load from
            // defining the class again.
            if (!r.hasClass("SampleLateView"))
                r.defineClass("SampleLateView", "UIView");
        });
    }
};

TEST_F(GlueTest, TheMainPassInstallsInOrderOnceAndASecondInitialisationDoesNothing) {
    defineSampleHost();
    loadLinkedSampleAX();
    // The load itself ran the main pass. The late pass leaves no report, since its host bundle has
    // not loaded.
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(
        reports()[0].text(),
        "pass \"AX Sample\": override \"AX Sample\", debug NO, checks YES over 4 categories, answer YES\n"
        "  installed SampleCardViewAccessibility on SampleCardView\n"
        "  installed SampleListControllerAccessibility on SampleListController\n"
        "  installed SampleUIButtonAccessibility on UIButton\n"
        "  installed SampleQOBStringAccessibility on QOBString\n");
    // The once-token for AXSampleGlue is already taken, so initializeBundle returns before the
    // pass.
    initializeAgain();
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(axrt::send(Value(runtime_.classNamed("AXSampleGlue")), "accessibilityBundles").isNil(), true);
}

TEST_F(GlueTest, TheEveryCallVariantRunsItsPassAgainAndInstallsNothingTwice) {
    variant("every-call");
    defineSampleHost();
    loadLinkedSampleAX();
    initializeAgain();
    // One pass from the load and one from the repeat, as this variant takes no token.
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_EQ(reports()[0].overrideProcessName, "");
    EXPECT_EQ(reports()[0].debugBuild, std::optional(false));
    EXPECT_EQ(reports()[1].installed.size(), 0u);
    // The second pass tries the four categories again and skips them as already installed, so no
    // method is wrapped twice.
    ASSERT_EQ(reports()[1].skipped.size(), 4u);
    EXPECT_EQ(reports()[1].skipped[0].reason, "already installed");
    // No late pass in this variant.
    loadLateKit();
    // Goes well past the half-second delay. This variant returns before it hands over the late
    // pass, so the count stays at 2.
    Panelry::Driver().advance(platform::seconds(1));
    EXPECT_EQ(reports().size(), 2u);
}

TEST_F(GlueTest, TheBareVariantSetsOnlyTheTargetNameAndANoStillInstalls) {
    variant("bare");
    runtime_.defineClass("SampleListController", "PNLViewController"); // the card view is missing
    loadLinkedSampleAX();
    ASSERT_EQ(reports().size(), 1u);
    const axrt::PassReport &report = reports()[0];
    EXPECT_EQ(report.targetName, "AX Sample");
    EXPECT_EQ(report.overrideProcessName, "");
    // Unset, which is not the same as the NO that the other variants set.
    EXPECT_FALSE(report.debugBuild.has_value());
    // The missing card view fails the checks, yet the pass goes on to install what it can.
    EXPECT_FALSE(report.preValidationAnswer);
    EXPECT_EQ(report.failures.front().declaration, "class SampleCardView");
    // Three of the four: the controller defined above and the platform's UIButton and QOBString.
    EXPECT_EQ(report.installed.size(), 3u);
    EXPECT_EQ(report.skipped.front().reason, "target class SampleCardView is not loaded");
}

TEST_F(GlueTest, EachLoadOfTheLateHostBundleBringsOnePassHalfASecondLater) {
    defineSampleHost();
    loadLinkedSampleAX();
    loadLateKit();
    loadLateKit();
    Panelry::Driver driver;
    // Each load scheduled its own pass 0.5 seconds ahead, so at 0.49 only the main pass has
    // reported.
    driver.advance(platform::seconds(0.49));
    EXPECT_EQ(reports().size(), 1u);
    driver.advance(platform::seconds(0.01));
    // 0.49 and 0.01 reach the delay, and both late passes run: 1 + 2 = 3 reports.
    ASSERT_EQ(reports().size(), 3u);
    EXPECT_EQ(reports()[1].targetName, "AX Sample - Late");
    EXPECT_EQ(reports()[1].installed,
              (std::vector<std::string>{"SampleLateViewAccessibility on SampleLateView"}));
    // The second late pass finds the category in place from the first.
    EXPECT_EQ(reports()[2].skipped.at(0).reason, "already installed");
    // A second initialisation adds no second handler.
    initializeAgain();
    // The late handler is added after the main pass, behind the same once-token, so the repeat
    // does not reach it.
    EXPECT_EQ(axrt::BinaryMonitor::sharedInstance().handlerCount("SampleLateKit"), 1u);
    Value late = axrt::send(axrt::send(Value(runtime_.classNamed("SampleLateView")), "alloc"), "init");
    EXPECT_EQ(axrt::send(late, "accessibilityLabel").stringOr(), "Arrived late");
}

TEST_F(GlueTest, WithoutItsBundleALookupIsNilAndAKeyTheTableLacksReadsAsItself) {
    EXPECT_TRUE(accessibilityLocalizedString(Value("sample.card")).isNil());
    // The kept lookup fails here too, and must not remember that, or the same key would still be
    // nil after the load below.
    EXPECT_TRUE(SampleAXAccessibilityLocalizedString(Value("sample.kept")).isNil());
    loadLinkedSampleAX();
    EXPECT_EQ(accessibilityLocalizedString(Value("sample.card")).stringOr(), "Sample card");
    // Once the bundle is found, an unknown key comes back as its own text instead of nil.
    EXPECT_EQ(accessibilityLocalizedString(Value("no.such.key")).stringOr(), "no.such.key");
    EXPECT_EQ(SampleAXAccessibilityLocalizedString(Value("sample.kept")).stringOr(), "Kept");
    EXPECT_TRUE(accessibilityLocalizedString(Value()).isNil());
}

TEST_F(GlueTest, TwoLoadedBundlesEachAnswerFromTheirOwnTable) {
    auto sample = axrt::loadAccessibilityBundle("SampleAX");
    ASSERT_TRUE(sample.ok()) << sample.error().description();
    auto peer = axrt::loadAccessibilityBundle("SampleAXPeer");
    ASSERT_TRUE(peer.ok()) << peer.error().description();
    // Both bundles export this same name, so each function is fetched from its own bundle; a plain
    // call would reach the copy linked into the test.
    auto sampleLookup = reinterpret_cast<Lookup>(axrt::bundleSymbol(*sample, "accessibilityLocalizedString"));
    auto peerLookup = reinterpret_cast<Lookup>(axrt::bundleSymbol(*peer, "accessibilityLocalizedString"));
    ASSERT_TRUE(sampleLookup && peerLookup);
    EXPECT_NE(reinterpret_cast<void *>(sampleLookup), reinterpret_cast<void *>(peerLookup));
    EXPECT_EQ(sampleLookup(Value("sample.card")).stringOr(), "Sample card");
    EXPECT_EQ(peerLookup(Value("sample.card")).stringOr(), "Peer card");
    // The peer's table lacks this key and answers with the key, so it does not fall through to
    // SampleAX's table.
    EXPECT_EQ(peerLookup(Value("sample.today")).stringOr(), "sample.today");
    ::setenv("DEVICE_LANGUAGES", "de", 1);
    // The language changed after the first lookup, and the next one already follows it.
    EXPECT_EQ(sampleLookup(Value("sample.card")).stringOr(), "Beispielkarte");
    ::unsetenv("DEVICE_LANGUAGES");
    // The peer loaded last; its pass has no categories but still leaves a report.
    EXPECT_EQ(reports().back().targetName, "AX Sample Peer");
}

TEST_F(GlueTest, BadBundleNamesAndMissingBundlesAreRefused) {
    // Names with a path separator, an empty one, one with a leading dot, and a well-formed name
    // that has no bundle behind it.
    for (const char *name : {"../SampleAX", "", ".hidden", "Sample/AX", "NoSuchBundle"}) {
        auto loaded = axrt::loadAccessibilityBundle(name);
        EXPECT_FALSE(loaded.ok()) << name;
    }
}

} // namespace
} // namespace sample_ax_tests
