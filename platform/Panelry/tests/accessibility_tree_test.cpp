// What accessibility reads beyond a view's own answers: layers under a view, paths and layer frames
// on the screen, a view's controller, elements outside the tree with their delegates, images'
// labels and elements, and the toolkit's own strings.
#include "panelry_fixture.h"

#include <Panelry/accessibility.h>
#include <Panelry/accessibility_element.h>
#include <Panelry/controls.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <numbers>

using namespace Panelry;
using panelry_test::PanelryTest;

namespace {

// A window-placed container at (10, 20) holding a view at (5, 5).
struct Placed {
    ViewRef container = View::make(Rect::make(10, 20, 300, 300));
    ViewRef view = View::make(Rect::make(5, 5, 100, 100));
};

TEST_F(PanelryTest, LayersConvertTheirFramesToTheScreenThroughTheirView) {
    Placed p;
    window->addSubview(p.container);
    p.container->addSubview(p.view);
    auto cell = Layer::make(Rect::make(10, 0, 40, 40));
    auto ring = Layer::make(Rect::make(2, 3, 20, 20));
    cell->addSublayer(ring);
    p.view->rootLayer()->addSublayer(cell);

    EXPECT_EQ(p.view->rootLayer()->frame(), p.view->frame());
    // addSublayer() on a layer in no view yet is enough to link the two; the owning view is found
    // later through the chain of superlayers.
    EXPECT_EQ(ring->superlayer(), cell.get());
    EXPECT_EQ(ring->owningView(), p.view.get());
    // Each level adds its origin: container (10, 20), view (5, 5) and cell (10, 0) make (25, 25).
    EXPECT_EQ(cell->convertRectToWindow(cell->bounds()), Rect::make(25, 25, 40, 40));
    // The ring adds its own (2, 3) to the cell's (25, 25), which gives (27, 28).
    EXPECT_EQ(ring->convertRectToWindow(ring->bounds()), Rect::make(27, 28, 20, 20));

    // A layer moves to its new superlayer; contents and text stay with it.
    auto text = TextLayer::make("Weekly goal", Rect::make(0, 50, 80, 20));
    auto image = Image::blank({20, 20});
    image->setAccessibilityLabel("no.data");
    ring->setContents(image);
    p.view->rootLayer()->addSublayer(text);
    // The ring leaves together with the cell, its superlayer, so the text layer is the only one
    // left under the root.
    cell->removeFromSuperlayer();
    EXPECT_EQ(p.view->rootLayer()->sublayers(), (std::vector<LayerRef>{text}));
    EXPECT_EQ(ring->contents()->accessibilityLabel(), "no.data");
    EXPECT_EQ(text->string(), "Weekly goal");
    EXPECT_EQ(cell->convertRectToWindow(cell->bounds()), cell->bounds()); // in no view's tree now
}

TEST_F(PanelryTest, PathsConvertToTheScreenLikeRectangles) {
    Placed p;
    window->addSubview(p.container);
    p.container->addSubview(p.view);
    auto circle = AccessibilityPath::circle({50, 50}, 50);
    // The view lies at (15, 25) in the window, so the centre (50, 50) moves to (65, 75) while
    // radius and angles stay as they are.
    auto onScreen = accessibilityConvertPathToScreen(*p.view, circle);
    ASSERT_EQ(onScreen.parts.size(), 1u);
    EXPECT_EQ(onScreen.parts[0].center, (Point{65, 75}));
    EXPECT_EQ(onScreen.parts[0].radius, 50);
    EXPECT_DOUBLE_EQ(onScreen.parts[0].endAngle, 2 * std::numbers::pi);
    // The circle touches all four sides of the 100 by 100 view, so its bounds equal the view's
    // frame on the screen.
    EXPECT_EQ(onScreen.bounds(), accessibilityConvertToScreen(*p.view, p.view->bounds()));
    EXPECT_TRUE(onScreen.contains({65, 75}));
    // The point is 49 off the centre on both axes, about 69 away, which is beyond the radius of 50
    // though inside the bounds.
    EXPECT_FALSE(onScreen.contains({16, 26})); // the frame's corner, outside the circle
    // The description prints six significant digits, so the full turn reads 6.28319; the check of
    // the angle above is the exact one.
    EXPECT_EQ(onScreen.description(), "arc(65, 75, 50, 0, 6.28319, cw)");
    auto rect =
        accessibilityConvertPathToScreen(*p.view, AccessibilityPath::rectangle(Rect::make(0, 0, 10, 10)));
    EXPECT_EQ(rect.description(), "rect(15, 25, 10, 10)");
}

TEST_F(PanelryTest, AViewKnowsTheControllerWhoseViewItIs) {
    auto controller = std::make_shared<ViewController>();
    ViewRef view = controller->view();
    auto child = View::make();
    view->addSubview(child);
    EXPECT_EQ(viewControllerForView(*view), controller.get());
    // A subview gets no answer from its parent's controller: the lookup does not climb the tree.
    EXPECT_EQ(viewControllerForView(*child), nullptr);
    auto replacement = View::make();
    // Replacing the view has to clear the old link as well as set the new one, since the old view
    // is still alive here.
    controller->setView(replacement);
    EXPECT_EQ(viewControllerForView(*view), nullptr);
    EXPECT_EQ(viewControllerForView(*replacement), controller.get());
    // The replacement outlives its controller, so the lookup must answer null and not a dangling
    // pointer.
    controller.reset();
    EXPECT_EQ(viewControllerForView(*replacement), nullptr);
}

// Gives fixed answers for whichever element asks, so a test can tell a delegate's value from one
// set on the element.
class SliceDelegate : public AccessibilityElementDelegate {
public:
    std::optional<Rect> accessibilityFrameForElement(const AccessibilityElement &) override {
        return Rect::make(1, 2, 3, 4);
    }
    std::optional<std::string> accessibilityLabelForElement(const AccessibilityElement &) override {
        return "9:00 AM to 12:00 PM";
    }
};

TEST_F(PanelryTest, AnElementAsksItsDelegateUnlessSetAndIsReachedThroughItsContainer) {
    auto chart = View::make(Rect::make(0, 0, 200, 100));
    window->addSubview(chart);
    auto element = AccessibilityElement::make(chart);
    auto delegate = std::make_shared<SliceDelegate>();
    element->setDelegate(delegate);
    EXPECT_TRUE(element->isAccessibilityElement());
    EXPECT_EQ(element->accessibilityContainer(), chart.get());
    EXPECT_EQ(element->accessibilityFrame(), Rect::make(1, 2, 3, 4));
    EXPECT_EQ(element->accessibilityLabel(), "9:00 AM to 12:00 PM");
    // The delegate is still alive here, so these checks show that a value set on the element wins
    // over the delegate's.
    element->setAccessibilityLabel("set");
    element->setAccessibilityFrame(Rect::make(5, 5, 5, 5));
    EXPECT_EQ(element->accessibilityLabel(), "set");
    EXPECT_EQ(element->accessibilityFrame(), Rect::make(5, 5, 5, 5));

    // The element is no subview of the chart; the walk from the window finds it only through this
    // list.
    chart->setAccessibilityElements({element});
    EXPECT_EQ(accessibilityElementsUnder(*window), (std::vector<View *>{element.get()}));
    delegate.reset();
    auto orphan = AccessibilityElement::make();
    orphan->setDelegate(std::make_shared<SliceDelegate>()); // gone at once: held weakly
    // With no label set and no delegate left to ask, the label is empty.
    EXPECT_EQ(orphan->accessibilityLabel(), "");
    EXPECT_EQ(orphan->accessibilityContainer(), nullptr);
}

TEST_F(PanelryTest, AnImageCarriesItsOwnLabelAndElements) {
    auto image = Image::blank({100, 40});
    auto region = AccessibilityElement::make();
    region->setAccessibilityLabel("14:00, 21 degrees");
    region->setAccessibilityFrame(Rect::make(0, 0, 10, 10));
    image->setAccessibilityLabel("hourly dial");
    // The region was made without a container; the image's list alone makes it reachable, with its
    // label kept.
    image->setAccessibilityElements({region});
    EXPECT_EQ(image->accessibilityLabel(), "hourly dial");
    ASSERT_EQ(image->accessibilityElements().size(), 1u);
    EXPECT_EQ(image->accessibilityElements()[0]->accessibilityLabel(), "14:00, 21 degrees");
}

TEST_F(PanelryTest, AModalViewIsAVirtualAnswer) {
    class Loading : public View {
    public:
        // No setter is called, so the walk has to ask this virtual method to learn that the view
        // is modal.
        bool accessibilityViewIsModal() const override { return true; }
    };
    auto loading = std::make_shared<Loading>();
    auto behind = Label::make("behind");
    auto spinner = Label::make("Loading");
    window->addSubview(behind);
    window->addSubview(loading);
    loading->addSubview(spinner);
    // The modal view shuts out its sibling, while its own subview is still found.
    EXPECT_EQ(accessibilityElementsUnder(*window), (std::vector<View *>{spinner.get()}));
}

TEST_F(PanelryTest, TheToolkitsOwnStringsFollowTheDeviceLanguage) {
    ::setenv("DEVICE_LANGUAGES", "de", 1);
    // The variable is read at the time of the call: the next lookup in the same process follows
    // the new value.
    EXPECT_EQ(toolkitAccessibilityString("activity.indicator.inprogress.label"), "In Bearbeitung");
    ::setenv("DEVICE_LANGUAGES", "ja,en", 1);
    // A list that starts with ja and goes on to en gives the English text.
    EXPECT_EQ(toolkitAccessibilityString("activity.indicator.inprogress.label"), "In progress");
    // An unknown key comes back as itself.
    EXPECT_EQ(toolkitAccessibilityString("no.such.key"), "no.such.key");
    ::unsetenv("DEVICE_LANGUAGES");
}

} // namespace
