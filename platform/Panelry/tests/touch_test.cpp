// Hit testing, touch routing, recognisers and animations.
#include "panelry_fixture.h"

#include <Panelry/animation.h>
#include <Panelry/gesture.h>
#include <Panelry/view_controller.h>

#include <Gantrey/home_button.h>

#include <gtest/gtest.h>

using namespace Panelry;
using panelry_test::PanelryTest;

namespace {

// Counts the touches it is given, by phase; cancelled touches count as ended (as a drawing view does).
class Counting : public View {
public:
    using View::View;
    // These count touches and not calls: one call carrying two fingers adds 2.
    int began = 0, moved = 0, ended = 0, cancelled = 0;
    void touchesBegan(const std::vector<Touch> &t, const Event &) override {
        began += static_cast<int>(t.size());
    }
    void touchesMoved(const std::vector<Touch> &t, const Event &) override {
        moved += static_cast<int>(t.size());
    }
    void touchesEnded(const std::vector<Touch> &t, const Event &) override {
        ended += static_cast<int>(t.size());
    }
    // Adding to both counters keeps began equal to ended once a gesture is over, whether its
    // touches lifted or were cancelled. The cancelled count tells the two apart.
    void touchesCancelled(const std::vector<Touch> &t, const Event &) override {
        cancelled += static_cast<int>(t.size());
        ended += static_cast<int>(t.size());
    }
};

class TouchTest : public PanelryTest {
protected:
    void SetUp() override {
        PanelryTest::SetUp();
        controller = std::make_shared<ViewController>();
        // The canvas starts at the origin and covers the area the tests touch, so the points given
        // to the driver can be read as canvas coordinates.
        canvas = std::make_shared<Counting>(Rect::make(0, 0, 375, 667));
        controller->view()->addSubview(canvas);
        show(controller);
    }
    std::shared_ptr<ViewController> controller;
    std::shared_ptr<Counting> canvas;
};

} // namespace

TEST_F(TouchTest, HitTestingSkipsWhatCannotTakeTouches) {
    struct Case {
        const char *name;
        std::function<void(View &card)> change;
        bool cardHit;
    };
    // The alpha values 0.005 and 0.02 lie on either side of the limit below which a view takes no
    // touches. The cases fix only that the limit falls between them.
    const std::vector<Case> cases = {
        {"plain card", [](View &) {}, true},
        {"ignores touches", [](View &c) { c.setUserInteractionEnabled(false); }, false},
        {"hidden", [](View &c) { c.setHidden(true); }, false},
        {"nearly transparent", [](View &c) { c.setAlpha(0.005); }, false},
        {"faint but visible", [](View &c) { c.setAlpha(0.02); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto card = std::make_shared<Counting>(Rect::make(50, 50, 100, 100));
        auto inner = View::make(Rect::make(10, 10, 20, 20));
        card->addSubview(inner);
        canvas->addSubview(card);
        c.change(*card);
        // The inner view sits at 10 within a card at 50, so it spans 60 to 80 on both axes and
        // contains 65. When the card is passed over, its child goes with it and the canvas behind
        // is hit.
        View *hit = window->hitTest({65, 65});
        EXPECT_EQ(hit, c.cardHit ? inner.get() : static_cast<View *>(canvas.get()));
        // Without this, the plain card of the first case would still lie under the later ones and
        // take the hit meant for the canvas.
        card->removeFromSuperview();
    }
    // A point outside a parent's bounds does not reach its overflowing child.
    auto parent = View::make(Rect::make(200, 200, 50, 50));
    // In canvas coordinates the child spans x 260 to 310, while its parent ends at 250. The point
    // {270, 210} is therefore inside the child but outside the parent.
    parent->addSubview(View::make(Rect::make(60, 0, 50, 50)));
    canvas->addSubview(parent);
    EXPECT_EQ(window->hitTest({270, 210}), canvas.get());
}

TEST_F(TouchTest, TouchesStayWithTheViewWhereTheyBegan) {
    auto left = std::make_shared<Counting>(Rect::make(0, 0, 100, 100));
    auto right = std::make_shared<Counting>(Rect::make(100, 0, 100, 100));
    canvas->addSubview(left);
    canvas->addSubview(right);
    // The touch starts at x 50 in the left view and ends at 170, well inside the right one, which
    // must still receive nothing.
    driver.drag({{50, 50}}, {120, 0});
    EXPECT_EQ(left->began, 1);
    // Only the presence of moves is checked, since their number depends on how many steps the
    // driver makes of the drag.
    EXPECT_GT(left->moved, 0);
    EXPECT_EQ(left->ended, 1);
    EXPECT_EQ(right->began + right->moved + right->ended, 0);
}

TEST_F(TouchTest, TapOnAMarkDoesNotStartThePanAndAPanCancelsTheViewsTouches) {
    int taps = 0;
    std::vector<GestureState> panStates;
    auto mark = View::make(Rect::make(100, 100, 44, 44));
    canvas->addSubview(mark);
    mark->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer &) { ++taps; }));
    canvas->addGestureRecognizer(std::make_shared<PanGestureRecognizer>(
        [&](GestureRecognizer &g) { panStates.push_back(g.state()); }));

    // The mark covers 100 to 144 on both axes, so the touch lands on it. Being a plain view it
    // does not handle the touch, which is how the canvas comes to count one.
    driver.tapAt({120, 120});
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(panStates.empty());
    EXPECT_EQ(canvas->cancelled, 1) << "the recognised tap cancels the touch the mark passed up";

    // The drag also starts on the mark, but its 60 points rule out the tap and let the canvas's
    // pan begin.
    driver.drag({{120, 120}}, {0, 60});
    EXPECT_EQ(taps, 1) << "a tap fails once the touch moves more than 10 points";
    ASSERT_FALSE(panStates.empty());
    // Only the first and last states are fixed; what lies between varies with the number of moves.
    EXPECT_EQ(panStates.front(), GestureState::Began);
    EXPECT_EQ(panStates.back(), GestureState::Ended);
    // One cancellation comes from the tap above and one from this pan.
    EXPECT_EQ(canvas->cancelled, 2);
    EXPECT_EQ(canvas->began, canvas->ended);
}

TEST_F(TouchTest, TwoFingerPanScrollsWhileOneFingerDraws) {
    std::vector<Point> translations;
    auto pan = std::make_shared<PanGestureRecognizer>([&](GestureRecognizer &g) {
        // The cast holds because this action is attached to a pan recogniser only.
        translations.push_back(static_cast<PanGestureRecognizer &>(g).translationInView(nullptr));
    });
    pan->setMinimumNumberOfTouches(2);
    canvas->addGestureRecognizer(pan);

    driver.drag({{100, 100}}, {0, 50});
    EXPECT_TRUE(translations.empty());
    // With one finger the pan never begins, so the canvas keeps the touch to its end and can draw
    // the whole stroke.
    EXPECT_EQ(canvas->cancelled, 0);

    driver.drag({{100, 100}, {140, 100}}, {0, 50});
    ASSERT_FALSE(translations.empty());
    // Both fingers move down by 50 and the result is 50, not their sum of 100.
    EXPECT_DOUBLE_EQ(translations.back().y, 50);
    // Two fingers went down on the canvas, so the pan's start cancels two touches.
    EXPECT_EQ(canvas->cancelled, 2);
}

TEST_F(TouchTest, HomeButtonPressReachesTapsThatAllowItWhileRoutedToTheApplication) {
    int taps = 0;
    auto tap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer &) { ++taps; });
    canvas->addGestureRecognizer(tap);
    Gantrey::GNTSetHomeButtonRoutedToApplication(true);
    // The press type 101 is not yet allowed on the tap, so the press is ignored although the
    // button is routed to the application.
    driver.press(101, {10, 10});
    EXPECT_EQ(taps, 0);
    tap->setAllowedPressTypes({101});
    driver.press(101, {10, 10});
    EXPECT_EQ(taps, 1);
    // Neither of the two routed presses may have sent the application to the background.
    EXPECT_NE(Application::shared().applicationState(), ApplicationState::Background);

    // Routed back to the home screen: the press sends the application to the background instead.
    Gantrey::GNTSetHomeButtonRoutedToApplication(false);
    // The tap still allows type 101; the count stays at 1 because the press no longer reaches the
    // application.
    driver.press(101, {10, 10});
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Background);
}

TEST_F(TouchTest, AnimationsFinishOnTheClockOrAreInterrupted) {
    std::vector<std::string> done;
    auto box = View::make();
    canvas->addSubview(box);
    Animations::animate(
        platform::seconds(0.3), box, [&] { box->setAlpha(0.5); },
        [&](bool finished) { done.push_back(finished ? "first finished" : "first interrupted"); });
    // The change shows in the property at once, before any time has passed on the clock.
    EXPECT_DOUBLE_EQ(box->alpha(), 0.5);
    // A second animation of the same view interrupts the first, whose completion then receives
    // false.
    Animations::animate(
        platform::seconds(0.3), box, [&] { box->setAlpha(0); },
        [&](bool finished) { done.push_back(finished ? "second finished" : "second interrupted"); });
    // The clock is not advanced here, so the one completion that may arrive is that of the
    // interrupted animation.
    driver.pump();
    EXPECT_EQ(done, std::vector<std::string>{"first interrupted"});
    // After 0.2 of 0.3 seconds the second animation is still running; the next step brings the
    // total to 0.4 and finishes it.
    driver.advance(platform::seconds(0.2));
    EXPECT_EQ(done.size(), 1u);
    driver.advance(platform::seconds(0.2));
    EXPECT_EQ(done, (std::vector<std::string>{"first interrupted", "second finished"}));
    EXPECT_EQ(Animations::running(), 0u);
}

namespace {

TEST_F(TouchTest, ATapsActionReadsWhereTheTouchLifted) {
    std::vector<Point> locations;
    auto tap = std::make_shared<TapGestureRecognizer>(
        [&](GestureRecognizer &g) { locations.push_back(g.locationInView(canvas.get())); });
    canvas->addGestureRecognizer(tap);
    driver.touch(TouchPhase::Began, {{100, 120}});
    // The finger moves by 4 and 3, a distance of 5 points, which is within the tap's limit of 10.
    // The location reported must be this point and not the one where the touch began.
    driver.touch(TouchPhase::Ended, {{104, 123}});
    // A two-finger touch fails the tap; the next one-finger tap still counts.
    driver.drag({{10, 10}, {50, 10}}, {0, 30});
    driver.tapAt({60, 70});
    // Exactly two entries show that the two-finger drag added none and did not block the tap after
    // it.
    EXPECT_EQ(locations, (std::vector<Point>{{104, 123}, {60, 70}}));
}

} // namespace
