// The kit: Panelry's objects answering through the runtime, host subclasses and their overrides seen
// where Panelry asks, and the kit's native answers.
#include "fixture.h"

#include <axrt/associated.h>
#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/safe_category.h>
#include <axrt/services.h>

#include <Panelry/accessibility.h>
#include <Panelry/application.h>
#include <Panelry/controls.h>
#include <Panelry/driver.h>

#include <Tessivo/device_property.h>

#include <foundation/plist.h>

#include <filesystem>
#include <fstream>
#include <numbers>

namespace axrt::tests {
namespace {

using Panelry::Rect;

// Drives the toolkit from both sides to check that a runtime object and its Panelry counterpart
// act as one. SetUp shows a window with a controller, and view() makes kit or host objects by
// message and hangs them in that window. Tests then change state with send() and read it through
// native<>, viewOf() or Panelry's element walk and dump, or go the opposite way through
// objectFor(). The remaining tests cover the kit's own helpers: safe blocks, joined strings,
// notifications, device properties and delayed blocks.
class KitTest : public RuntimeTest {
protected:
    void SetUp() override {
        window_ = std::make_shared<Panelry::Window>(Rect::make(0, 0, 320, 480));
        controller_ = std::make_shared<Panelry::ViewController>();
        window_->setRootViewController(controller_);
        window_->makeKeyAndVisible();
        Panelry::Driver().pump();
    }
    // A runtime-made object of a kit class or host subclass, with a frame, added under `parent`.
    Value view(std::string_view cls, Rect frame, const Value &parent = {}) {
        Value v = send(send(Value(runtime_.classNamed(cls)), "alloc"), "initWithFrame:", frame);
        // Without a parent the view goes under the controller's root view, so it is part of the
        // window that the element walk and the dump start from. The frame is in the parent's
        // coordinates.
        send(parent.isNil() ? objectFor(controller_->view()) : parent, "addSubview:", v);
        return v;
    }
    // Held by the test so that the window, and the views under it, live as long as the objects
    // made from them.
    std::shared_ptr<Panelry::Window> window_;
    std::shared_ptr<Panelry::ViewController> controller_;
};

TEST_F(KitTest, KitClassesAreThePanelryClassesAndHostSubclassesAreMadeAsThem) {
    runtime_.defineClass("DetailView", "UIView");
    Value detail = view("DetailView", Rect::make(0, 0, 10, 10));
    Value label = view("UILabel", Rect::make(0, 0, 10, 10));
    EXPECT_NE(native<Panelry::View>(detail), nullptr);
    EXPECT_NE(native<Panelry::Label>(label), nullptr);
    // native<> answers null when the counterpart is of another type: a DetailView is a View but no
    // Label.
    EXPECT_EQ(native<Panelry::Label>(detail), nullptr);
    // A host subclass shows its runtime name to Panelry, while a plain kit class keeps the
    // toolkit's own: "Label", not "UILabel".
    EXPECT_EQ(viewOf(detail)->className(), "DetailView");
    EXPECT_EQ(viewOf(label)->className(), "Label");
    EXPECT_TRUE(isKindOfClass(detail, "UIView"));
    // The same object comes back for the view, whoever asks.
    EXPECT_EQ(objectFor(viewOf(detail)).objectPointer(), detail.objectPointer());
    // A view Panelry made gets one peer, kept for its life.
    auto native = Panelry::Label::make("made by the toolkit");
    Value peer = objectFor(native);
    EXPECT_EQ(classNameOf(peer), "UILabel");
    EXPECT_EQ(objectFor(native).objectPointer(), peer.objectPointer());
    setAssociatedValue(peer, "kept", Value(true));
    // Drops the test's reference before asking again. The associated value survives because the
    // native view, still held here, keeps the peer and its storage.
    peer = Value();
    EXPECT_TRUE(associatedValue(objectFor(native), "kept").boolValue());
}

TEST_F(KitTest, FramesAndACirclePathReachTheScreen) {
    Value container = view("UIView", Rect::make(10, 20, 200, 200));
    Value icon = view("UIView", Rect::make(5, 5, 60, 60), container);
    // Each ancestor's origin is added: 5 + 10 = 15 across and 5 + 20 = 25 down. The size is
    // unchanged.
    EXPECT_EQ(UIAccessibilityConvertFrameToScreenCoordinates(Rect::make(0, 0, 60, 60), icon),
              Rect::make(15, 25, 60, 60));
    // The rectangle's own origin counts too: 1 + 5 + 10 = 16 and 1 + 5 + 20 = 26.
    EXPECT_EQ(UIAccessibilityFrameForBounds(icon, Rect::make(1, 1, 2, 2)), Rect::make(16, 26, 2, 2));
    Value path = send(Value(runtime_.classNamed("PNLBezierPath")),
                      "bezierPathWithArcCenter:radius:startAngle:endAngle:clockwise:", Point{30, 30}, 30.0,
                      0.0, 2 * std::numbers::pi, true);
    auto onScreen = UIAccessibilityConvertPathToScreenCoordinates(*accessibilityPathOf(path), icon);
    // The centre moves by the icon's screen origin, 30 + 15 = 45 and 30 + 25 = 55, while radius
    // and angles stay; 6.28319 is two pi.
    EXPECT_EQ(onScreen.description(), "arc(45, 55, 30, 0, 6.28319, cw)");
    // A path set through the runtime is what Panelry reads.
    send(icon, "setAccessibilityPath:", pathObject(onScreen));
    EXPECT_EQ(viewOf(icon)->accessibilityPath()->description(), "arc(45, 55, 30, 0, 6.28319, cw)");
}

TEST_F(KitTest, AViewFindsItsControllerItsNearestAncestorAndFirstDescendantByClass) {
    runtime_.defineClass("MonthScrollView", "UIScrollView");
    Value root = objectFor(controller_->view());
    Value scroll = view("MonthScrollView", Rect::make(0, 0, 320, 400));
    Value week = view("UIView", Rect::make(0, 0, 320, 50), scroll);
    Value cell = view("UIView", Rect::make(0, 0, 40, 40), week);
    Value title = view("UILabel", Rect::make(0, 0, 40, 10), cell);

    Value cls = Value(runtime_.classNamed("PNLViewController"));
    EXPECT_EQ(native<Panelry::ViewController>(send(cls, "viewControllerForView:", root)), controller_.get());
    // Only the controller's own root view leads to it. `week` lies deeper in the same tree and
    // gets nil, so callers must walk up to the root themselves.
    EXPECT_TRUE(send(cls, "viewControllerForView:", week).isNil());
    // The search accepts a class object or, as below, a class name, and matches subclasses: asking
    // for UIScrollView finds the MonthScrollView two levels up.
    EXPECT_EQ(send(cell, "_accessibilityAncestorIsKindOf:", Value(runtime_.classNamed("UIScrollView")))
                  .objectPointer(),
              scroll.objectPointer());
    EXPECT_EQ(send(cell, "_accessibilityAncestorIsKindOf:", "MonthScrollView").objectPointer(),
              scroll.objectPointer());
    EXPECT_TRUE(send(cell, "_accessibilityAncestorIsKindOf:", "UITableView").isNil());
    EXPECT_EQ(send(scroll, "_accessibilityDescendantOfType:", "UILabel").objectPointer(),
              title.objectPointer());
    // The receiver is not part of its own search: `title` is a UILabel but has none beneath it.
    EXPECT_TRUE(send(title, "_accessibilityDescendantOfType:", "UILabel").isNil());
}

TEST_F(KitTest, ControlsAnswerAsPanelryDoes) {
    Value label = view("UILabel", Rect::make(0, 0, 100, 20));
    send(label, "setText:", "Steps");
    EXPECT_EQ(send(label, "accessibilityLabel").stringOr(), "Steps");
    // An explicit label takes precedence over the text. accessibilityUserDefinedLabel then answers
    // that explicit label.
    send(label, "setAccessibilityLabel:", "Step count");
    EXPECT_EQ(send(label, "accessibilityLabel").stringOr(), "Step count");
    EXPECT_EQ(send(label, "accessibilityUserDefinedLabel").stringOr(), "Step count");

    Value toggle = view("UISwitch", Rect::make(100, 200, 51, 31));
    send(toggle, "setOn:", true);
    EXPECT_EQ(send(toggle, "accessibilityTraits").unsignedValue(), viewOf(toggle)->accessibilityTraits());
    EXPECT_NE(send(toggle, "accessibilityTraits").unsignedValue() & Panelry::kTraitButton, 0u);
    EXPECT_EQ(send(toggle, "accessibilityValue").stringOr(), "1");
    // The default activation point is the centre of the frame on screen: 100 + 51 / 2 = 125.5 and
    // 200 + 31 / 2 = 215.5.
    EXPECT_EQ(send(toggle, "accessibilityActivationPoint").point(), (Point{125.5, 215.5}));
    EXPECT_TRUE(send(toggle, "isAccessibilityElement").boolValue());

    Value pages = view("UIPageControl", Rect::make(0, 0, 100, 20));
    send(pages, "setNumberOfPages:", 3);
    // Pages count from zero, so 2 is the last of three; the count is set first to make that index
    // valid.
    send(pages, "setCurrentPage:", 2);
    EXPECT_EQ(send(pages, "currentPage").intValue(), 2);
    Value scroll = view("UIScrollView", Rect::make(0, 0, 100, 100));
    send(scroll, "setContentOffset:", Point{200, 0});
    EXPECT_EQ(send(scroll, "contentOffset").point(), (Point{200, 0}));
    // Any runtime object can be a delegate, here a bare root-class one, and the same object has to
    // come back, not a new wrapper.
    Value delegate = send(Value(runtime_.classNamed("QOBObject")), "new");
    send(scroll, "setDelegate:", delegate);
    EXPECT_EQ(send(scroll, "delegate").objectPointer(), delegate.objectPointer());
}

TEST_F(KitTest, AHostOverrideOfTheLabelIsWhatTheDumpAndTheElementWalkRead) {
    // No label is set on the view, so super answers nil and stringOr("") turns it into nothing.
    // The override therefore gives "rings " with its trailing space.
    runtime_.defineClass("RingView", "UIView")
        .method("isAccessibilityElement", "c", answer(true))
        .method("accessibilityLabel", "@",
                [](const Call &c) { return Value("rings " + c.callSuper().stringOr("")); });
    Value ring = view("RingView", Rect::make(0, 0, 50, 50));
    send(ring, "setAccessibilityIdentifier:", "rings");
    // Asked on the native view and not by message, which shows that the toolkit's own call reaches
    // the runtime override.
    EXPECT_EQ(viewOf(ring)->accessibilityLabel(), "rings ");
    EXPECT_NE(Panelry::Driver().dump().find("RingView #rings label=\"rings \""), std::string::npos)
        << Panelry::Driver().dump();
    auto elements = Panelry::accessibilityElementsUnder(*window_);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0], viewOf(ring));

    // An installed category answers there too, calling the host's override through super.
    defineSafeCategory(runtime_, {"RingViewAccessibility",
                                  "RingView",
                                  nullptr,
                                  {{Side::Instance, "accessibilityLabel", "@",
                                    [](const Call &c) { return Value(c.callSuper().stringOr() + "50%"); }}}});
    // The category's method runs first and calls the host's override, which gives "rings "; adding
    // "50%" makes "rings 50%". Views that already exist pick up the change, as `ring` was made
    // before the installation.
    runtime_.installSafeCategory("RingViewAccessibility");
    EXPECT_EQ(Panelry::accessibilityElementsUnder(*window_)[0]->accessibilityLabel(), "rings 50%");
    EXPECT_NE(Panelry::Driver().dump().find("label=\"rings 50%\""), std::string::npos);
}

TEST_F(KitTest, ARaisingOverrideFallsBackToTheToolkitsAnswer) {
    runtime_.defineClass("BrokenView", "UIView").method("accessibilityLabel", "@", [](const Call &) -> Value {
        platform::raise(platform::kInternalInconsistencyException, "host bug");
    });
    Value broken = view("BrokenView", Rect::make(0, 0, 5, 5));
    // Stored by the toolkit itself, so there is an answer to fall back to when the override
    // raises. The exception must not travel into Panelry's code.
    send(broken, "setAccessibilityLabel:", "own");
    EXPECT_EQ(viewOf(broken)->accessibilityLabel(), "own");
}

TEST_F(KitTest, AHostLayoutSubviewsRunsInTheLayoutPass) {
    runtime_.defineClass("DetailView", "UIView").method("layoutSubviews", "v", [](const Call &c) {
        c.callSuper();
        // Leaves a mark on the object, since the layout pass returns nothing that a test could
        // check.
        accessibilitySetBoolValue(c.self, true, "laidOut");
        return Value();
    });
    Value detail = view("DetailView", Rect::make(0, 0, 100, 100));
    // Marks the view as needing layout; the pass is then started from the controller's root view
    // and has to come down to it.
    viewOf(detail)->setNeedsLayout();
    controller_->view()->layoutIfNeeded();
    EXPECT_TRUE(accessibilityBoolValueForKey(detail, "laidOut"));
}

TEST_F(KitTest, ControllersLoadTheirViewsThroughTheRuntime) {
    runtime_.defineClass("MonthViewController", "PNLViewController")
        .method("viewDidLoad", "v", [](const Call &c) {
            c.callSuper();
            setAssociatedValue(c.self, "loaded", Value(true));
            return Value();
        });
    Value month = send(Value(runtime_.classNamed("MonthViewController")), "new");
    Value root = send(month, "view");
    // viewDidLoad must have run by the time `view` has answered.
    EXPECT_TRUE(associatedValue(month, "loaded").boolValue());
    EXPECT_EQ(
        send(Value(runtime_.classNamed("PNLViewController")), "viewControllerForView:", root).objectPointer(),
        month.objectPointer());
    auto item = Panelry::BarButtonItem::withTitle("Today", Panelry::BarItemStyle::Plain, nullptr);
    native<Panelry::ViewController>(month)->navigationItem().setRightBarButtonItem(item);
    Value right = send(send(month, "navigationItem"), "rightBarButtonItem");
    // Set on the runtime peer and read from the native item below: the two share one label,
    // although the toolkit made the item.
    send(right, "setAccessibilityLabel:", "today");
    EXPECT_EQ(item->accessibilityLabel(), "today");
}

TEST_F(KitTest, AnElementAsksItsDelegateForFrameAndLabel) {
    // The delegate's methods take the asking element as their argument, so one chart can answer
    // for many slices. It reads `sliceIndex` from the element by key, which finds the
    // `_sliceIndex` variable; index 3 gives x = 10 * 3 = 30.
    runtime_.defineClass("Chart", "UIView")
        .method("accessibilityFrame:", "{Rect}@",
                [](const Call &c) {
                    return Value(Rect::make(10.0 * safeIntegerForKey(c.arg(0), "sliceIndex"), 0, 10, 50));
                })
        .method("accessibilityLabel:", "@@", [](const Call &c) {
            return Value("slice " + std::to_string(safeIntegerForKey(c.arg(0), "sliceIndex")));
        });
    runtime_.defineClass("SliceElement", "PNLAccessibilityElement").ivar("_sliceIndex", "Q");
    Value chart = view("Chart", Rect::make(0, 0, 80, 50));
    Value slice = send(Value(runtime_.classNamed("SliceElement")), "new");
    slice.objectPointer()->setIvar("_sliceIndex", Value(3));
    // Container and delegate are set separately: the container is the parent the element reports,
    // the delegate is who answers for its frame and label.
    send(slice, "setAccessibilityContainer:", chart);
    send(slice, "setAccessibilityDelegate:", chart);
    EXPECT_EQ(send(slice, "accessibilityLabel").stringOr(), "slice 3");
    // The chart sits at the window's origin, so the delegate's rectangle reads the same in the
    // chart's coordinates and on the screen.
    EXPECT_EQ(viewOf(slice)->accessibilityFrame(), Rect::make(30, 0, 10, 50));
    EXPECT_EQ(send(slice, "accessibilityContainer").objectPointer(), chart.objectPointer());
    // The element has a native counterpart that viewOf() returns, yet to the runtime it is no
    // UIView; code that checks the class must not expect one.
    EXPECT_FALSE(isKindOfClass(slice, "UIView"));

    send(chart, "setAccessibilityElements:", Value::arrayOf({slice}));
    // The walk returns the listed slice and not the chart that holds it.
    EXPECT_EQ(Panelry::accessibilityElementsUnder(*window_), (std::vector<Panelry::View *>{viewOf(slice)}));
    EXPECT_EQ(Panelry::accessibilityElementsUnder(*window_)[0]->accessibilityLabel(), "slice 3");
}

TEST_F(KitTest, LayersAndImagesCarryLabelsAndElements) {
    Value week = view("UIView", Rect::make(0, 40, 320, 60));
    Value layer = send(Value(runtime_.classNamed("PNLLayer")), "new");
    send(layer, "setFrame:", Rect::make(10, 5, 40, 40));
    send(send(week, "layer"), "addSublayer:", layer);
    Value ring = send(Value(runtime_.classNamed("PNLImage")), "imageWithSize:", Size{40, 40});
    send(ring, "setAccessibilityLabel:", "Move 50%");
    send(layer, "setContents:", ring);
    EXPECT_EQ(send(send(layer, "contents"), "accessibilityLabel").stringOr(), "Move 50%");
    EXPECT_EQ(native<Panelry::Layer>(layer)->contents()->accessibilityLabel(), "Move 50%");
    // The layer's frame is offset by the view that holds its parent layer: 10 + 0 = 10 and 5 + 40
    // = 45.
    EXPECT_EQ(send(layer, "accessibilityFrame").rect(), Rect::make(10, 45, 40, 40));
    EXPECT_EQ(send(send(send(week, "layer"), "sublayers"), "count").intValue(), 1);
    // Going up gives the very object that `layer` answers, so identity holds for layers as it does
    // for views.
    EXPECT_EQ(send(layer, "superlayer").objectPointer(), send(week, "layer").objectPointer());

    // A layer is an element by associated storage; an image's elements may be any objects.
    send(layer, "setIsAccessibilityElement:", true);
    send(layer, "setAccessibilityLabel:", "Monday");
    EXPECT_TRUE(send(layer, "isAccessibilityElement").boolValue());
    EXPECT_EQ(send(layer, "accessibilityLabel").stringOr(), "Monday");
    Value region = send(Value(runtime_.classNamed("PNLAccessibilityElement")), "new");
    send(region, "setAccessibilityLabel:", "Move ring");
    // The runtime side keeps the array as given, with two entries. Panelry receives only what it
    // can present as an element, so the string is left out there and one remains.
    send(ring, "setAccessibilityElements:", Value::arrayOf({region, Value("not an element")}));
    EXPECT_EQ(send(send(ring, "accessibilityElements"), "count").intValue(), 2);
    ASSERT_EQ(native<Panelry::Layer>(layer)->contents()->accessibilityElements().size(), 1u);
    EXPECT_EQ(native<Panelry::Layer>(layer)->contents()->accessibilityElements()[0]->accessibilityLabel(),
              "Move ring");
}

TEST_F(KitTest, ASafeBlockEndsAtARaiseAndKeepsTheStartValue) {
    Value result = Value(7);
    // The send raises before the assignment happens, so `result` keeps its start value. Callers
    // can preset a default and ignore the returned flag.
    bool completed = AXPerformSafeBlock([&] { result = send(Value("text"), "noSuchSelector"); });
    EXPECT_FALSE(completed);
    EXPECT_EQ(result.intValue(), 7);
    EXPECT_TRUE(env_.log().contains("a safe block ended by QOBInvalidArgumentException"));
    // C++ exceptions end the block as well, but their text stays out of the log because it may
    // carry host content. The runtime's own exception above is logged by name.
    EXPECT_FALSE(AXPerformSafeBlock([] { throw std::runtime_error("secret host text"); }));
    EXPECT_FALSE(env_.log().contains("secret host text"));
    // A thrown value that is no std::exception is stopped too.
    EXPECT_FALSE(AXPerformSafeBlock([] { throw 42; }));
    EXPECT_TRUE(AXPerformSafeBlock([&] { result = Value(8); }));
    EXPECT_EQ(result.intValue(), 8);
}

TEST_F(KitTest, JoiningSkipsAbsentPartsAndSpeaksLabelObjects) {
    Value label = view("UILabel", Rect::make(0, 0, 10, 10));
    send(label, "setText:", "Anna");
    // The label object contributes its spoken label, "Anna", and the number its digits. Nil and
    // the empty string are dropped together with their separators, so no double comma appears.
    EXPECT_EQ(AXStringForVariables({label, Value(), Value(""), Value("12 May 1990"), Value(34)}),
              "Anna, 12 May 1990, 34");
    // With nothing left to join the answer is nil, not an empty string, so a caller can tell that
    // there is nothing to speak.
    EXPECT_TRUE(UIAXStringForVariables({Value(), Value("")}).isNil());
}

TEST_F(KitTest, AnInternalInstallIsTheDevicesInternalBuildProperty) {
    // The property file is not written yet at this point; its absence means false.
    EXPECT_FALSE(AXIsInternalInstall());
    std::string path = env_.root().hostPath(Tessivo::kDevicePropertiesPath);
    // Opening a file for writing does not create its directories.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Both values are tried in one process, so the answer has to follow the file and cannot be
    // kept from the first read.
    for (bool internal : {true, false}) {
        auto xml = platform::plist::write(platform::Value::dictionary({{"InternalBuild", internal}}),
                                          platform::plist::Format::XML);
        ASSERT_TRUE(xml.ok());
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before the property is read.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(xml->data()), static_cast<std::streamsize>(xml->size()));
        EXPECT_EQ(AXIsInternalInstall(), internal);
    }
}

TEST_F(KitTest, PostsReachPanelry) {
    UIAccessibilityPostNotification(UIAccessibilityAnnouncementNotification, Value("started.pairing"));
    UIAccessibilityPostNotification(UIAccessibilityLayoutChangedNotification);
    auto posts = Panelry::accessibilityPosts();
    // Posts are kept in the order they were made, so the index tells the announcement from the
    // layout change.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].argument, "started.pairing");
    EXPECT_EQ(posts[1].notification, Panelry::AccessibilityNotification::LayoutChanged);
}

TEST_F(KitTest, DelaysRunOnTheMainQueueOnThePlatformClock) {
    int ran = 0;
    AXPerformBlockOnMainThreadAfterDelay(0.5, [&] { ++ran; });
    Panelry::Driver driver;
    // Time moves only as the driver advances it, so nothing really waits. At 0.4 s the block is
    // still pending; another 0.1 s reaches 0.5 exactly, and a block due at that moment runs.
    driver.advance(platform::seconds(0.4));
    EXPECT_EQ(ran, 0);
    driver.advance(platform::seconds(0.1));
    EXPECT_EQ(ran, 1);
}

} // namespace
} // namespace axrt::tests
