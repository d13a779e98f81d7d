// The Bridge bundle's main pass against the companion application's skeleton: the pass and its
// late passes, the pairing and setup screens, drawn strings on buttons and the friends list.
#include <AXHosts/bridge_host.h>
#include <AXHosts/bundle_checks.h>
#include <AXHosts/host_builder.h>
#include <AXHosts/inspector.h>
#include <AXHosts/skeleton.h>

#include <axrt/bundle_loader.h>
#include <axrt/keys.h>
#include <axrt/message.h>
#include <axrt/testing.h>

#include <Panelry/accessibility.h>
#include <Panelry/driver.h>
#include <Panelry/view.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

// The bundle's entry point, linked into the test and passed to the loader by address. It needs C
// linkage for the name to match.
extern "C" void AXBundleLoad(axrt::Runtime &runtime);

namespace {

using axrt::Value;

// Each test calls start() first, which loads the bundle against a made-up host and runs the main
// pass. Tests then build host objects, send them messages and compare what accessibility reads
// from them.
class BridgeTest : public ::testing::Test {
protected:
    // Members are initialised in order of declaration, so the environment is in place before the
    // runtime is fetched, and it is torn down after the test body.
    testing_support::DeviceEnvironment env_;
    axrt::Runtime &runtime_ = axrt::Runtime::shared();

    // The order matters: loading registers the categories, the skeleton is derived from them and
    // defines the host classes, the extra members are added, and only then does initialisation
    // check and install.
    const axrt::PassReport &start() {
        auto loaded = axrt::loadLinkedAccessibilityBundle("Bridge", &AXBundleLoad, axrt::Initialize::Later);
        // EXPECT is used because gtest's ASSERT macros need a function that returns void.
        EXPECT_TRUE(loaded.ok()) << loaded.error().description();
        axhosts::SkeletonVariant variant;
        variant.superclasses = axhosts::bridge::bridgeBases();
        axhosts::HostSkeleton::fromRegisteredCategories().define(runtime_, variant);
        axhosts::bridge::addBridgeMembers(runtime_);
        axrt::initializeAccessibilityBundle(*loaded);
        // The reference points into the manager's own list, which grows with each late pass, so
        // read it before further passes run.
        return reports().front();
    }
    const std::vector<axrt::PassReport> &reports() {
        return axrt::ValidationManager::sharedInstance().reports();
    }
    static std::string label(const Value &object) {
        return axrt::send(object, "accessibilityLabel").stringOr();
    }
    // Reads the variable directly, without the accessibility layer. The object must not be nil.
    static Value ivar(const Value &object, const char *name) { return object.objectPointer()->ivar(name); }
};

TEST_F(BridgeTest, TheMainPassInstallsTwelveCategoriesInOrder) {
    const axrt::PassReport &report = start();
    EXPECT_TRUE(report.checksPassed) << report.text();
    EXPECT_EQ(report.targetName, "AX Bridge");
    // ASSERT stops the test here if the count is wrong, before the fixed index below is used.
    ASSERT_EQ(report.installed.size(), 12u) << report.text();
    EXPECT_EQ(report.installed.front(),
              "DLVSetupPageViewControllerAccessibility on DLVSetupPageViewController");
    EXPECT_EQ(report.installed[3], "BridgeUIButtonAccessibility on UIButton");
    EXPECT_EQ(report.installed.back(), "DLVSetupDeviceSyncViewAccessibility on DLVSetupDeviceSyncView");
    // The scanner speaks the toolkit's own text.
    axhosts::HostBuilder host;
    Value scanner = host.view("scanner", "DLVScannerActivityView", axrt::Rect::make(0, 0, 20, 20));
    EXPECT_EQ(axrt::send(scanner, "accessibilityLabel").stringOr(),
              Panelry::toolkitAccessibilityString("activity.indicator.inprogress.label"));
}

// Three loads of the friends bundle give three late passes, so with the main pass there are four
// reports. A second handler left by the repeated initialisation would show up as extra reports.
TEST_F(BridgeTest, EachFriendsBundleLoadMakesOneLatePassHalfASecondLaterWhateverTheInitialisations) {
    start();
    Value glue(runtime_.classNamed("AXBridgeGlue"));
    axrt::send(glue, "accessibilityInitializeBundle"); // adds no second handler
    for (int load = 0; load < 3; ++load)
        runtime_.loadHostBundle("VXRSettings", [](axrt::Runtime &r) {
            // The class is defined by the first load only, since the later loads find it in place.
            if (!r.hasClass("VXRFriendCell"))
                r.defineClass("VXRFriendCell", "PNLTableViewCell");
        });
    Panelry::Driver driver;
    // The clock moves in two steps, 0.4 and then 0.1 seconds, to show that nothing runs before the
    // half second is up and that everything has run once it is.
    driver.advance(platform::seconds(0.4));
    EXPECT_EQ(reports().size(), 1u);
    driver.advance(platform::seconds(0.1));
    ASSERT_EQ(reports().size(), 4u);
    EXPECT_EQ(reports()[1].targetName, "AX Bridge - VXRPeople");
    EXPECT_EQ(reports()[1].installed,
              std::vector<std::string>{"VXRFriendCellAccessibility on VXRFriendCell"});
    // The first late pass has already installed the cell's category, so the last one finds nothing
    // left to do.
    EXPECT_TRUE(reports()[3].installed.empty());
    // Outside a table a cell reads the first position.
    axhosts::HostBuilder host;
    Value cell = host.view("cell", "VXRFriendCell", axrt::Rect::make(0, 0, 320, 44));
    EXPECT_EQ(axrt::send(cell, "accessibilityValue").stringOr(), "First friend");
}

TEST_F(BridgeTest, TheAlignmentAreaIsCentredInTheOverlayAndPairingIsAnnounced) {
    start();
    axhosts::HostBuilder host;
    Value controller = host.make("capture", "DLVPellitCaptureViewController");
    // The overlay starts at the origin and measures 320 by 400, so the expected frame is (75, 100,
    // 170, 200) in the overlay and on the screen alike.
    Value overlay = host.view("overlay", "UIImageView", axrt::Rect::make(0, 0, 320, 400));
    controller.objectPointer()->setIvar("_overlayiew", overlay);
    // Only setupScanningEngine is sent by the test, which shows that it annotates an overlay
    // assigned after the controller was made.
    axrt::send(controller, "setupScanningEngine");
    EXPECT_EQ(axhosts::Inspector::line(overlay),
              "UIImageView label=\"Alignment area\" hint=\"Hold the wrist device inside this area\" "
              "frame=(75, 100, 170, 200)");
    axrt::send(controller, "didBeginToPair:", Value());
    // Searches the recorded posts for the announcement instead of comparing them whole, so other
    // notifications do not matter.
    EXPECT_NE(axhosts::Inspector::posts().find("announcement \"Pairing started\""), std::string::npos)
        << axhosts::Inspector::posts();
}

TEST_F(BridgeTest, ADrawnStringLabelsTheNextButtonOnlyAndNoLogSaysIt) {
    start();
    axhosts::HostBuilder host;
    Value first = host.view("first", "UIButton", axrt::Rect::make(0, 0, 100, 40));
    Value second = host.view("second", "UIButton", axrt::Rect::make(0, 50, 100, 40));
    axrt::send(second, "setAccessibilityLabel:", "Own label");
    // The string has to be drawn before the images are set, as the first button to receive an
    // image afterwards takes it for its label. The second button receives an image too and must
    // keep the label it was given.
    axrt::send(Value("Pair 4711"), "drawInRect:withAttributes:", axrt::Rect::make(0, 0, 10, 10), Value());
    axrt::send(first, "setImage:forState:", Value(), 0);
    axrt::send(second, "setImage:forState:", Value(), 0);
    EXPECT_EQ(label(first), "Pair 4711");
    EXPECT_EQ(label(second), "Own label");
}

TEST_F(BridgeTest, TheInsigniaAsksForAttributesByEditionAndTitlesLeadAsHeaders) {
    start();
    axhosts::HostBuilder host;
    // The two editions cover both branches: 3 gives the suffix "6", and 1 gives "5".
    for (int edition : {3, 1}) {
        // The attributes have to be set before the hook is sent, because the label is composed
        // while the hook runs.
        axhosts::bridge::setWristAttributes("steel", "42", edition);
        Value view = host.view("wrist" + std::to_string(edition), "DLVPellitWristSelectionView",
                               axrt::Rect::make(0, 0, 320, 480));
        view.objectPointer()->setIvar(
            "_deviceInsignia",
            host.view("i" + std::to_string(edition), "UIImageView", axrt::Rect::make(0, 0, 10, 10)));
        view.objectPointer()->setIvar("_wristTitleLabel", host.label("t" + std::to_string(edition), "Wrist",
                                                                     axrt::Rect::make(0, 0, 10, 10)));
        // The hook is sent by hand because the picture and the title were assigned after the view
        // had been made.
        axrt::send(view, "_accessibilityLoadAccessibilityInformation");
        EXPECT_EQ(label(ivar(view, "_deviceInsignia")),
                  "cuffet.picture.after.pairing.steel.42." + std::string(edition == 3 ? "6" : "5"));
        // Tests the header bit alone, since the label may carry other traits as well.
        EXPECT_TRUE(axrt::send(ivar(view, "_wristTitleLabel"), "accessibilityTraits").unsignedValue() &
                    Panelry::kTraitHeader);
    }
}

TEST_F(BridgeTest, TheSyncViewReadsItsProgressUntilTheSyncCompletes) {
    start();
    axhosts::HostBuilder host;
    Value sync = host.view("sync", "DLVSetupDeviceSyncView", axrt::Rect::make(0, 0, 200, 200));
    // There is no progress view yet, so the value falls back to "0%".
    EXPECT_EQ(axhosts::Inspector::line(sync), "DLVSetupDeviceSyncView label=\"Sync progress\" value=\"0%\" "
                                              "traits=updates-frequently frame=(0, 0, 200, 200)");
    // The last argument names the parent. The progress view has to be below the sync view for the
    // search to find it.
    Value progress = host.view("progress", "HVQBridgeProgressView", axrt::Rect::make(0, 0, 10, 10), "sync");
    progress.objectPointer()->setIvar("_currentProgress", 0.42f);
    // An exact match, so the extra text for internal installs must be absent here.
    EXPECT_EQ(axrt::send(sync, "accessibilityValue").stringOr(), "42%");
    Value finished = host.make("finished", "DLVSetupFinishedViewController");
    finished.objectPointer()->setIvar("_cuffetView", sync);
    // One message to the controller has to change two things on the sync view: the label is
    // replaced and the value becomes nil.
    axrt::send(finished, "setIsSyncComplete:", true);
    EXPECT_EQ(label(sync), "Sync complete");
    EXPECT_TRUE(axrt::send(sync, "accessibilityValue").isNil());
}

// A host sends only what it has: a method an override stands in for, once dropped, is never sent.
Value sendIfAnswered(const Value &receiver, const char *selector, std::vector<Value> args = {}) {
    // A receiver without a class, such as the nil that stands for a dropped view, ends here with
    // nil, and so does a selector that nobody implements.
    axrt::Class *cls = axrt::classOf(receiver);
    const axrt::Method *m = cls ? cls->lookup(axrt::Side::Instance, axrt::sel(selector)) : nullptr;
    if (!m)
        return {};
    // The host counts as having the method if no category installed it, if the category replaced
    // an existing one, or if a superclass answers it. When setupScanningEngine is dropped, the
    // lookup still finds the category's override, but no condition holds and nothing is sent.
    const bool hostHasIt =
        m->installedBy.empty() || m->replaced ||
        (m->owner->superclass() && m->owner->superclass()->lookup(axrt::Side::Instance, m->selector));
    return hostHasIt ? axrt::sendv(receiver, axrt::sel(selector), args) : Value();
}

// Fills in a round of callbacks that reset, load, run the late passes and exercise the screens,
// and hands them to dropEachMember. The callbacks have to cope with a host that lacks a class or a
// method.
TEST_F(BridgeTest, EachDroppedMemberGivesNoNamingItAndTheScreensStillAnswer) {
    axhosts::DropRound round;
    // Clears the runtime and the driver's state, so that nothing from one round reaches the next.
    round.reset = [] {
        axrt::testkit::reset();
        Panelry::Driver::resetAll();
    };
    round.load = [] {
        auto loaded = axrt::loadLinkedAccessibilityBundle("Bridge", &AXBundleLoad, axrt::Initialize::Later);
        EXPECT_TRUE(loaded.ok()) << loaded.error().description();
        // A lambda that returns a value cannot use ASSERT either, so a failed load is recorded
        // above and an empty bundle is returned.
        return loaded.ok() ? *loaded : axrt::LoadedBundle{};
    };
    axhosts::SkeletonVariant editor;
    axhosts::bridge::addLayoutEditorVariant(editor);
    round.superclasses = axhosts::bridge::bridgeBases();
    round.superclasses.insert(editor.superclasses.begin(), editor.superclasses.end());
    round.late = editor.late;
    round.extras = [](axrt::Runtime &r) { axhosts::bridge::addBridgeMembers(r); };
    // The editor's and the friends list's bundles load, and their late passes run.
    round.later = [](axrt::Runtime &r, const axhosts::HostSkeleton &skeleton,
                     const axhosts::SkeletonVariant &v) {
        // The late classes are defined inside the load itself, so they exist by the time the late
        // pass runs.
        r.loadHostBundle("TrunselLayoutSettings", [&](axrt::Runtime &runtime) {
            axhosts::bridge::defineLayoutIconClasses(runtime);
            skeleton.defineLate(runtime, v);
        });
        r.loadHostBundle("VXRSettings", [](axrt::Runtime &) {});
        // Half a second is the delay of the late passes, so this one step lets those of both
        // bundles run.
        Panelry::Driver().advance(platform::seconds(0.5));
    };
    round.exercise = [this] {
        axhosts::HostBuilder host;
        // Gives nil when the class has been dropped, so the steps below need no check of their own
        // unless they touch the object directly.
        auto view = [&](const char *name, const char *cls, const char *parent = "root") {
            return runtime_.hasClass(cls) ? host.view(name, cls, axrt::Rect::make(0, 0, 320, 400), parent)
                                          : Value();
        };
        if (runtime_.hasClass("DLVPellitCaptureViewController")) {
            Value controller = host.make("capture", "DLVPellitCaptureViewController");
            controller.objectPointer()->setIvar("_overlayiew", view("overlay", "UIImageView"));
            sendIfAnswered(controller, "setupScanningEngine");
            sendIfAnswered(controller, "didBeginToPair:", {Value()});
        }
        // This view and the friend cell get no message here. They are put in the tree for the dump
        // at the end.
        view("sync", "DLVSetupDeviceSyncView");
        sendIfAnswered(view("wrist", "DLVPellitWristSelectionView"),
                       "_accessibilityLoadAccessibilityInformation");
        view("cell", "VXRFriendCell");
        Value field = view("field", "TRNUIFieldOfIconsView");
        // The variable is set through the object pointer, which a nil field does not have.
        if (!field.isNil()) {
            Value content = view("content", "UIView", "field");
            field.objectPointer()->setIvar("_contentView", content);
            view("clock", "TRNUILayoutClockView", "content");
            view("mail", "TRNUIFarloResourceGrabberIconView", "content");
            sendIfAnswered(field, "dragToPoint:translation:", {axrt::Point{190, 200}, axrt::Point{1, 1}});
        }
        (void)axhosts::Inspector::dump(host.object("window"));
    };
    // The expected list is empty. Comparing whole lists makes a failure print the entries that
    // were returned.
    EXPECT_EQ(axhosts::dropEachMember(round), std::vector<std::string>{});
}

} // namespace
