// The touch accuracy screen: the shuffled positions, hits at the point where a touch began on the
// target, misses where one began elsewhere, the end after one tap per position, and parameters
// refused.
#include "fixture.h"

#include <VKRTouchAccuracyViewController.h>

namespace screen_tests_test {
namespace {

// The position is the centre of a target, not its corner.
Value position(double x, double y) { return Value::dictionary({{"xPos", x}, {"yPos", y}}); }

// Width and height differ, so swapping them would show in the target's frame. A target reaches 20
// points to each side of its centre and 15 above and below it.
Value parameters(Value positions) {
    return Value::dictionary({{"blockWidth", 40}, {"blockHeight", 30}, {"positions", std::move(positions)}});
}

// The centres lie 100 points apart each way, so no two targets overlap and a hit on one cannot
// count for another.
Value threePositions() { return Value::array({position(50, 50), position(150, 150), position(250, 250)}); }

// The expected record of one touch: where it began, the centre of the target shown at that time,
// and whether the first lay on the second.
Value tap(double x, double y, double targetX, double targetY, bool hit) {
    return Value::dictionary(
        {{"tapX", x}, {"tapY", y}, {"targetX", targetX}, {"targetY", targetY}, {"hit", hit}});
}

class TouchAccuracyTest : public ScreenTestsTest {
protected:
    std::shared_ptr<VKRTouchAccuracyTest> test_;

    // The draws have to be in place before the start, because the positions are shuffled while the
    // screen is being brought up.
    void begin(std::vector<uint64_t> draws, Value params) {
        screen_tests_testing::setDraws(std::move(draws));
        test_ = start<VKRTouchAccuracyTest>(3904, std::move(params));
    }
    // Use this only after a start that was accepted: with refused parameters no screen comes up to
    // be cast.
    std::shared_ptr<VKRTouchAccuracyViewController> screen() const {
        return std::static_pointer_cast<VKRTouchAccuracyViewController>(test_->screen());
    }
    Panelry::Point target() const { return screen()->targetView()->center(); }
    Value taps() const { return data(test_)["allTaps"]; }
};

TEST_F(TouchAccuracyTest, ThreeHitsInTheShuffledOrderPass) {
    // Draws 2, 0, 0: the first and third positions change places.
    begin({2, 0, 0}, parameters(threePositions()));
    ASSERT_EQ(topClass(), "VKRTouchAccuracyViewController");
    // The third position comes first: its centre 250, 250 less half of 40 by 30 gives the origin
    // 230, 235.
    EXPECT_EQ(screen()->targetView()->frame(), Panelry::Rect::make(230, 235, 40, 30));
    EXPECT_EQ(screen()->targetView()->layer().borderWidth, 1.5);
    // Five points off the centre each way is still inside the 20 and 15 point reach. The exact tap
    // point is recorded, not the centre.
    driver_.tapAt({255, 255});
    driver_.tapAt({150, 150});
    EXPECT_FALSE(test_->isFinished());
    // The last target spans 30 to 70 across and 35 to 65 down, so 45, 52 hits it. As the third tap
    // for three positions it also ends the test, with no wait.
    driver_.tapAt({45, 52});
    EXPECT_TRUE(test_->isFinished());
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(status(test_), 0);
    EXPECT_EQ(taps(), Value::array({tap(255, 255, 250, 250, true), tap(150, 150, 150, 150, true),
                                    tap(45, 52, 50, 50, true)}));
    EXPECT_EQ(data(test_)["displayResX"], Value(375.0));
    EXPECT_EQ(topClass(), "main");
}

TEST_F(TouchAccuracyTest, AMissRecordsWhereItBeganMovesOnAndFails) {
    // Draws of zero leave the positions in their given order, so the first target is at 50, 50.
    begin({0, 0, 0}, parameters(threePositions()));
    // The finger slides onto the target and lifts there, yet the touch stays a miss, because the
    // point where it began decides.
    driver_.touch(Panelry::TouchPhase::Began, {{300, 500}});
    driver_.touch(Panelry::TouchPhase::Moved, {{50, 50}});
    driver_.touch(Panelry::TouchPhase::Ended, {{50, 50}});
    // A miss uses up its position as a hit does, so the second target is already showing.
    EXPECT_EQ(target(), Panelry::Point(150, 150));
    // Begun on the target and dragged off: a hit where it began.
    driver_.touch(Panelry::TouchPhase::Began, {{140, 145}});
    driver_.touch(Panelry::TouchPhase::Moved, {{300, 600}});
    driver_.touch(Panelry::TouchPhase::Ended, {{300, 600}});
    // A touch the system cancels counts as lifted.
    driver_.touch(Panelry::TouchPhase::Began, {{250, 250}});
    driver_.touch(Panelry::TouchPhase::Cancelled, {{250, 250}});
    // One miss among three taps is enough for the failing status 1, although the other two hit.
    EXPECT_EQ(status(test_), 1);
    EXPECT_EQ(taps(), Value::array({tap(300, 500, 50, 50, false), tap(140, 145, 150, 150, true),
                                    tap(250, 250, 250, 250, true)}));
}

TEST_F(TouchAccuracyTest, MissingEmptyOrMistypedParametersEndWithoutAScreen) {
    // The cases cover a missing key, an empty list, a wrong type at the top level and a fault
    // inside a single position. Each must be refused before a screen is shown.
    const std::vector<std::pair<const char *, Value>> cases = {
        {"no positions", Value::dictionary({{"blockWidth", 40}, {"blockHeight", 30}})},
        {"no width", Value::dictionary({{"blockHeight", 30}, {"positions", threePositions()}})},
        {"empty positions", parameters(Value::array())},
        {"position without y", parameters(Value::array({Value::dictionary({{"xPos", 1}})}))},
        {"positions not a list", parameters(position(1, 1))},
        {"height as text",
         Value::dictionary({{"blockWidth", 40}, {"blockHeight", "tall"}, {"positions", threePositions()}})},
    };
    for (const auto &[name, params] : cases) {
        SCOPED_TRACE(name);
        // The fixture's counter carries over from one case to the next, so it is reset to let
        // every case expect exactly one completion.
        completions_ = 0;
        begin({}, params);
        EXPECT_TRUE(test_->isFinished());
        EXPECT_EQ(completions_, 1);
        // A refused test still completes, but nothing is written to its record: the status stays
        // at -1 and the data stays an empty dictionary.
        EXPECT_EQ(status(test_), -1);
        EXPECT_EQ(data(test_), Value::dictionary());
        EXPECT_EQ(topClass(), "main");
    }
    EXPECT_TRUE(logged("[ERROR] - Touch Accuracy Test: Parameter not found."));
}

} // namespace
} // namespace screen_tests_test
