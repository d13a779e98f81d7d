// SampleAX's categories on the sample host: the patterns every bundle uses.
#include "fixture.h"

#include <axrt/associated.h>
#include <axrt/keys.h>
#include <axrt/kit.h>

#include <Panelry/accessibility.h>
#include <Panelry/application.h>
#include <Panelry/driver.h>

namespace sample_ax_tests {
namespace {

// Drives SampleAX's categories through messages to sample host objects and checks what they
// answer. SetUp defines the host, loads the bundle and shows a window with a root view; card()
// then puts a sample card in that view. The tests read the results by message and, for some,
// through Panelry's own element walk, dump and post list.
class CategoriesTest : public SampleAXTest {
protected:
    void SetUp() override {
        // The host classes come first, because the pass that runs during the load installs only on
        // classes that already exist.
        defineSampleHost();
        loadLinkedSampleAX();
        window_ = std::make_shared<Panelry::Window>(axrt::Rect::make(0, 0, 320, 480));
        root_ = std::make_shared<Panelry::ViewController>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        Panelry::Driver().pump();
    }
    Value card(const char *title) {
        // Sent to the class as a host would, so the category's override of cardWithTitle: runs and
        // sets the hint.
        Value c = axrt::send(Value(runtime_.classNamed("SampleCardView")), "cardWithTitle:", title);
        axrt::send(c, "setFrame:", axrt::Rect::make(20, 100, 100, 60));
        // Gives the card a superview, which accessibilityFrame needs to convert its widened frame
        // to the screen.
        axrt::send(axrt::objectFor(root_->view()), "addSubview:", c);
        return c;
    }
    std::shared_ptr<Panelry::Window> window_;
    std::shared_ptr<Panelry::ViewController> root_;
};

TEST_F(CategoriesTest, ACardJoinsItsPartsAndKeepsItsStartValueWhenTheHostRaises) {
    Value c = card("Monday");
    // The card has no subtitle yet, so the join leaves that part out along with its comma.
    EXPECT_EQ(axrt::send(c, "accessibilityLabel").stringOr(), "Monday, Sample card");
    // With _rings nil the host's loadRings raises; the safe block ends there and the start value
    // remains.
    EXPECT_EQ(axrt::send(c, "accessibilityValue").stringOr(), "No rings");
    c.objectPointer()->setIvar("_rings", Value("3 of 3 rings"));
    EXPECT_EQ(axrt::send(c, "accessibilityValue").stringOr(), "3 of 3 rings");
    EXPECT_EQ(axrt::send(c, "accessibilityHint").stringOr(), "Opens the card"); // the class method's override
    EXPECT_NE(axrt::send(c, "accessibilityTraits").unsignedValue() & Panelry::kTraitButton, 0u);
    // The category widens x 20 to 10 and width 100 to 120. The window sits at the origin, so the
    // conversion to the screen changes nothing.
    EXPECT_EQ(axrt::send(c, "accessibilityFrame").rect(), axrt::Rect::make(10, 100, 120, 60));

    // Panelry reads the same answers: the dump and the element walk.
    auto elements = Panelry::accessibilityElementsUnder(*window_);
    // One element only: the title label inside the card is not listed beside it.
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0]->accessibilityLabel(), "Monday, Sample card");
    EXPECT_NE(Panelry::Driver().dump().find("SampleCardView label=\"Monday, Sample card\""),
              std::string::npos)
        << Panelry::Driver().dump();
}

TEST_F(CategoriesTest, ARefreshReloadsAnnotatesAndPostsLayoutChanged) {
    Value c = card("Tuesday");
    // Drops the posts made so far, so the single post counted below belongs to the refresh.
    Panelry::clearAccessibilityPosts();
    // The host method turns 4 into the subtitle "4 days"; the category then sends the reload hook,
    // which annotates and posts.
    axrt::send(c, "refreshWithCount:", 4);
    EXPECT_EQ(axrt::send(c, "accessibilityLabel").stringOr(), "Tuesday, 4 days, Sample card");
    EXPECT_EQ(axrt::send(c, "accessibilityIdentifier").stringOr(), "SampleCard");
    EXPECT_FALSE(axrt::send(axrt::safeValueForKey(c, "titleLabel"), "isAccessibilityElement").boolValue());
    ASSERT_EQ(Panelry::accessibilityPosts().size(), 1u);
    EXPECT_EQ(Panelry::accessibilityPosts()[0].notification,
              Panelry::AccessibilityNotification::LayoutChanged);
}

TEST_F(CategoriesTest, AControllerLabelsItsBarItemAfterItsViewLoads) {
    Value list = make("SampleListController");
    // The item has to be in place before the view loads, because viewDidLoad is where the category
    // labels it.
    native<Panelry::ViewController>(list)->navigationItem().setRightBarButtonItem(
        Panelry::BarButtonItem::withSystemItem(Panelry::SystemItem::Done, nullptr));
    // Asking for the view loads it and so triggers viewDidLoad.
    axrt::send(list, "view");
    EXPECT_EQ(
        native<Panelry::ViewController>(list)->navigationItem().rightBarButtonItem()->accessibilityLabel(),
        "Today");
}

TEST_F(CategoriesTest, AStringDrawnThenAButtonImageSetLabelsThatButtonOnly) {
    Value first = make("UIButton");
    Value second = make("UIButton");
    // A label of its own shows whether the second button gets overwritten.
    axrt::send(second, "setAccessibilityLabel:", "own");
    Value image = axrt::send(Value(runtime_.classNamed("PNLImage")), "imageWithSize:", axrt::Size{20, 20});
    axrt::send(Value("Left wrist"), "drawInRect:withAttributes:", axrt::Rect::make(0, 0, 20, 20), Value());
    // Uses up the remembered string: the category labels this button and clears the string, so the
    // next image set finds none.
    axrt::send(first, "setImage:forState:", image, 0);
    axrt::send(second, "setImage:forState:", image, 0);
    EXPECT_EQ(axrt::send(first, "accessibilityLabel").stringOr(), "Left wrist");
    EXPECT_EQ(axrt::send(second, "accessibilityLabel").stringOr(), "own");
    // Both buttons hold the same image, so the host's setter still ran under the category.
    EXPECT_EQ(native<Panelry::Button>(first)->imageForState(0),
              native<Panelry::Button>(second)->imageForState(0));
}

TEST_F(CategoriesTest, ThePlainCategoryAndTheElementClassArriveWithTheBundle) {
    // The controller has no such method itself; it inherits the one added to the root class
    // QOBObject.
    EXPECT_EQ(axrt::send(make("SampleListController"), "_axSampleGreeting").stringOr(),
              "Hello from SampleAX");
    Value slice = make("SampleSliceElement");
    // The index goes through the ivar _sliceIndex, which the setter writes and the getter reads
    // back.
    axrt::send(slice, "setSliceIndex:", 5);
    EXPECT_EQ(axrt::send(slice, "sliceIndex").intValue(), 5);
    EXPECT_TRUE(axrt::send(slice, "isAccessibilityElement").boolValue());
    EXPECT_TRUE(axrt::isKindOfClass(slice, "PNLAccessibilityElement"));
}

} // namespace
} // namespace sample_ax_tests
