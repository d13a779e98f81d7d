// The unexpected touch screen: the full run on the virtual clock with its minutes label, the touch
// record (regions, the screen's own view, touches through the panel), one end, the panel's
// constraints, and parameters refused.
#include "fixture.h"

#include <VKRUnexpectedTouchViewController.h>

#include <Panelry/layout.h>

#include <foundation/clock.h>

namespace screen_tests_test {
namespace {

// The region's 200 pixels come out as 100 points in the records below. The minutes are a Value so
// that text can be passed as well.
Value parameters(Value minutes) {
    return Value::dictionary(
        {{"touchMap",
          Value::dictionary(
              {{"a", Value::dictionary({{"xPos", 0}, {"yPos", 0}, {"width", 200}, {"height", 200}})}})},
         {"fadeColor", "CCCCCC"},
         {"touchColor", "FF0000"},
         {"minutesToRun", std::move(minutes)}});
}

class UnexpectedTouchTest : public ScreenTestsTest {
protected:
    std::shared_ptr<VKRUnexpectedTouchTest> test_;
    void begin(Value minutes) { test_ = start<VKRUnexpectedTouchTest>(3905, parameters(std::move(minutes))); }
    std::shared_ptr<VKRUnexpectedTouchViewController> screen() const {
        return std::static_pointer_cast<VKRUnexpectedTouchViewController>(test_->screen());
    }
    // The text now on the panel. It lags behind the tick that set it by the length of the
    // one-second animation.
    std::string label() const { return screen()->progressLabel()->text(); }
};

TEST_F(UnexpectedTouchTest, OneMinuteWithoutATouchPassesAfterSixtyOneAndAHalfSeconds) {
    begin(Value(1));
    ASSERT_EQ(topClass(), "VKRUnexpectedTouchViewController");
    EXPECT_EQ(label(), "1 minute remaining");
    // 59 ticks have passed, one short of the 60 that make up the minute, so the label has not
    // changed.
    driver_.advance(platform::seconds(59.5));
    EXPECT_EQ(label(), "1 minute remaining");
    // At 61.1 seconds the animation begun by tick 60 has ended and its text shows, but the closing
    // half second is still running.
    driver_.advance(platform::seconds(1.6));
    EXPECT_EQ(label(), "Test completed.");
    EXPECT_FALSE(test_->isFinished());
    // 60 seconds of ticks, 1 of animation and 0.5 of closing delay make 61.5, when the operation
    // ends.
    driver_.advance(platform::seconds(0.4));
    EXPECT_TRUE(test_->isFinished());
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(status(test_), 0);
    EXPECT_EQ(data(test_),
              Value::dictionary(
                  {{"displayResX", 375.0}, {"displayResY", 667.0}, {"touchesFound", Value::array()}}));
    // Running on well past the end shows that no leftover tick or delay completes the test again.
    driver_.advance(platform::seconds(10));
    EXPECT_EQ(completions_, 1);
}

TEST_F(UnexpectedTouchTest, ThreeMinutesCountDownByWholeMinutes) {
    begin(Value(3));
    // The label changes on ticks that are multiples of 60, so each change is checked on the tick
    // before it and on the tick itself.
    const std::vector<std::pair<int, std::string>> labels = {{59, "3 minutes remaining"},
                                                             {60, "2 minutes remaining"},
                                                             {119, "2 minutes remaining"},
                                                             {120, "1 minute remaining"},
                                                             {180, "Test completed."}};
    // Virtual seconds already run. Each step advances only the difference: to 60 for tick 59, then
    // by 1 to 61 for tick 60, then by 59 to 120 for tick 119.
    int at = 0;
    for (const auto &[tick, text] : labels) {
        // A tick's label shows once its one-second animation has ended.
        driver_.advance(platform::seconds(tick + 1 - at));
        at = tick + 1;
        EXPECT_EQ(label(), text) << "tick " << tick;
    }
    // The ticking stops at 3 times 60, although the clock is already at 181 seconds.
    EXPECT_EQ(screen()->secondsTicked(), 180);
    driver_.advance(platform::seconds(0.5));
    EXPECT_EQ(status(test_), 0);
    EXPECT_EQ(completions_, 1);
}

TEST_F(UnexpectedTouchTest, EveryEventIsRecordedWithItsViewTimeAndKind) {
    // Past 2^32 milliseconds since 1970.
    const int64_t startMs = platform::Clock::now().unixMilliseconds();
    // The guard gives the timestamp check below its meaning: a time cut to 32 bits would come out
    // smaller than startMs.
    ASSERT_GT(startMs, int64_t{1} << 32);
    begin(Value(1));
    driver_.touch(Panelry::TouchPhase::Began, {{20, 20}});
    driver_.touch(Panelry::TouchPhase::Moved, {{30, 30}});
    driver_.touch(Panelry::TouchPhase::Ended, {{30, 30}});
    // The centre of the screen is under the panel: the touch goes through to the screen's view.
    driver_.tapAt({187, 333});
    // Touches do not end the run early. The failing status and the list are written at the end, at
    // 61.5 seconds, which 62 covers.
    driver_.advance(platform::seconds(62));
    EXPECT_EQ(status(test_), 1);
    const Value found = data(test_)["touchesFound"];
    // Three events come from the touch on the region and two from the tap, which has no move.
    ASSERT_EQ(found.size(), 5u);
    // The sizes are those of the touched view: 100 by 100 for the region, 375 by 667 for the
    // screen's own view behind the panel.
    const std::vector<std::tuple<double, double, std::string>> expected = {{100, 100, "touchesBegan"},
                                                                           {100, 100, "touchesMoved"},
                                                                           {100, 100, "touchesEnded"},
                                                                           {375, 667, "touchesBegan"},
                                                                           {375, 667, "touchesEnded"}};
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(found.at(k)["width"], Value(std::get<0>(expected[k])));
        EXPECT_EQ(found.at(k)["height"], Value(std::get<1>(expected[k])));
        EXPECT_EQ(found.at(k)["touchEvent"], Value(std::get<2>(expected[k])));
        // The origin is the view's as well, not the finger's: the touch was at 20 and 30, yet 0 is
        // recorded.
        EXPECT_EQ(found.at(k)["xPos"], Value(0.0));
        EXPECT_GE(*found.at(k)["timestamp"].asInt64(), startMs);
    }
    EXPECT_EQ(completions_, 1);
}

TEST_F(UnexpectedTouchTest, PanelSitsInTheMiddleAndHidesAtTheEnd) {
    begin(Value(1));
    auto screenShown = screen();
    auto panel = screenShown->progressView();
    // With interaction off, the panel lets touches through to the view beneath, so it leaves no
    // dead area in the middle of the screen.
    EXPECT_FALSE(panel->isUserInteractionEnabled());
    // A constraint may be held by the panel, by the view around it or by one of its subviews, so
    // all three places are added up.
    size_t count = panel->constraints().size() + screenShown->view()->constraints().size();
    for (const auto &subview : panel->subviews())
        count += subview->constraints().size();
    EXPECT_EQ(count, 19u);
    // The frames follow from the constraints only once a layout pass has run, so this comes before
    // they are read.
    window_->layoutAll();
    EXPECT_EQ(panel->frame().size.width, 280);
    // Half of the 375 by 667 point screen.
    EXPECT_DOUBLE_EQ(panel->center().x, 187.5);
    EXPECT_DOUBLE_EQ(panel->center().y, 333.5);
    driver_.advance(platform::seconds(62));
    EXPECT_EQ(panel->alpha(), 0);
}

TEST_F(UnexpectedTouchTest, ACancelStopsTheTickAndWritesNothing) {
    begin(Value(1));
    // The touch is noted by the screen before the cancel, so the empty data at the end shows that
    // a cancelled run does not hand over what it had gathered.
    driver_.tapAt({20, 20});
    test_->cancel();
    // Twice the length of the run: a tick that outlived the cancel would have reached the end and
    // written a result.
    driver_.advance(platform::seconds(120));
    EXPECT_TRUE(test_->isViewTestCancelled());
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(status(test_), -1);
    EXPECT_EQ(data(test_), Value::dictionary());
}

TEST_F(UnexpectedTouchTest, MinutesBelowOneOrMissingParametersEndWithoutAScreen) {
    // Zero and negative numbers have the right type but leave nothing to run, so they are refused
    // just as text is.
    for (const Value &minutes : {Value(0), Value(-1), Value("three")}) {
        completions_ = 0;
        begin(minutes);
        EXPECT_TRUE(test_->isFinished());
        EXPECT_EQ(completions_, 1);
        EXPECT_EQ(status(test_), -1);
        EXPECT_EQ(topClass(), "main");
    }
    completions_ = 0;
    // This starts without begin, whose parameters would fill in the map and the colours. Here the
    // minutes are valid and everything else is absent.
    test_ = start<VKRUnexpectedTouchTest>(3905, Value::dictionary({{"minutesToRun", 1}}));
    EXPECT_EQ(status(test_), -1);
    EXPECT_EQ(completions_, 1);
    EXPECT_TRUE(logged("[ERROR] - Unexpected Touch Test: Parameter not found."));
}

} // namespace
} // namespace screen_tests_test
