// The touch response screen: regions in pixels shown in points, the reached check, the time-out
// since the last new region, the missed regions, one end, and parameters refused.
#include "fixture.h"

#include <VKRTouchResponseViewController.h>

namespace screen_tests_test {
namespace {

// All four numbers are pixels, as the touch map takes them. The screen and the results use points,
// so expected values are divided by the scale.
Value region(int x, int y, int w, int h) {
    return Value::dictionary({{"xPos", x}, {"yPos", y}, {"width", w}, {"height", h}});
}

// Three 300-pixel squares: a top left, b top right of it, c below a.
Value threeRegions() {
    return Value::dictionary(
        {{"a", region(0, 0, 300, 300)}, {"b", region(300, 0, 300, 300)}, {"c", region(0, 300, 300, 300)}});
}

// The time-out is passed as a Value and not as a number, so that a case can put text in its place.
Value parameters(Value map, Value timeout = Value(10)) {
    return Value::dictionary(
        {{"touchMap", std::move(map)}, {"blockColor", "00FF00"}, {"timeoutSeconds", std::move(timeout)}});
}

class TouchResponseTest : public ScreenTestsTest {
protected:
    std::shared_ptr<VKRTouchResponseTest> test_;
    // The scale of the current run, kept so that tapPixels can turn pixels into the points the
    // driver expects.
    double scale_ = 2;

    // The screen's scale is set before the start, because the regions are converted from pixels to
    // points when the screen is built. Setting it later would leave the regions and tapPixels in
    // disagreement.
    void begin(double scale, Value params) {
        scale_ = scale;
        Panelry::Application::shared().screen().setScale(scale);
        test_ = start<VKRTouchResponseTest>(3903, std::move(params));
    }
    // A tap at the centre of a square given in pixels.
    void tapPixels(double x, double y) { driver_.tapAt({(x + 150) / scale_, (y + 150) / scale_}); }
    std::shared_ptr<VKRTouchResponseViewController> screen() const {
        return std::static_pointer_cast<VKRTouchResponseViewController>(test_->screen());
    }
};

TEST_F(TouchResponseTest, EveryRegionReachedPassesHalfASecondLaterAtEachScale) {
    // The same pixel map gives squares of 150 points at scale 2 and of 100 points at scale 3.
    for (double scale : {2.0, 3.0}) {
        SCOPED_TRACE(scale);
        completions_ = 0;
        begin(scale, parameters(threeRegions()));
        ASSERT_EQ(topClass(), "VKRTouchResponseViewController");
        // The list is kept across the taps. It holds pointers to the views, so the checks further
        // down see their changed tag and colour.
        const auto regions = screen()->touchRegions();
        ASSERT_EQ(regions.size(), 3u);
        // Regions come in the order of their keys, so index 1 is "b": at scale 2 its frame is 150,
        // 0, 150, 150.
        EXPECT_EQ(regions[1]->frame(), Panelry::Rect::make(300 / scale, 0, 300 / scale, 300 / scale));
        EXPECT_EQ(regions[1]->backgroundColor(), Panelry::Color::whiteColor());
        tapPixels(0, 0);
        tapPixels(300, 0);
        tapPixels(0, 300);
        // A reached region has its tag set to 0 and takes the block colour.
        EXPECT_EQ(regions[1]->tag(), 0);
        // The colour parser divides by 256, so FF gives 255/256 and not 1. Comparing with plain
        // green would fail.
        EXPECT_EQ(regions[1]->backgroundColor(), Panelry::Color::rgba(0, 255.0 / 256, 0));
        // The result is written as soon as the last region is reached, while the operation ends
        // only half a second later. Between the two, the status is 0 but the test is unfinished.
        EXPECT_EQ(status(test_), 0);
        EXPECT_FALSE(test_->isFinished());
        driver_.advance(platform::seconds(0.5));
        EXPECT_TRUE(test_->isFinished());
        EXPECT_EQ(completions_, 1);
        EXPECT_EQ(data(test_),
                  Value::dictionary(
                      {{"displayResX", 375.0}, {"displayResY", 667.0}, {"missedRegions", Value::array()}}));
        EXPECT_EQ(topClass(), "main");
    }
}

TEST_F(TouchResponseTest, TimeOutAfterTheLastNewRegionReportsTheMissedOnesInPoints) {
    for (double scale : {2.0, 3.0}) {
        SCOPED_TRACE(scale);
        completions_ = 0;
        begin(scale, parameters(threeRegions()));
        tapPixels(0, 0);
        driver_.advance(platform::seconds(6));
        tapPixels(0, 0);           // reached already: restarts nothing
        driver_.tapAt({370, 660}); // the background: restarts nothing
        // This is the first new region since the start of the wait, so at 6 seconds the limit
        // moves from 10 to 16 seconds.
        tapPixels(300, 0);
        // The clock now stands at 15.9 seconds, past the first limit of 10 and just short of the
        // new one.
        driver_.advance(platform::seconds(9.9));
        EXPECT_EQ(status(test_), -1);
        driver_.advance(platform::seconds(0.1));
        EXPECT_EQ(status(test_), 1);
        // A time-out too is reported first and completed half a second later, so the completion is
        // counted only after this step.
        driver_.advance(platform::seconds(0.5));
        EXPECT_EQ(completions_, 1);
        // Only "c" was never touched. Its 300 pixels are reported in points: 150 at scale 2, 100
        // at scale 3.
        EXPECT_EQ(
            data(test_)["missedRegions"],
            Value::array({Value::dictionary(
                {{"xPos", 0.0}, {"yPos", 300 / scale}, {"width", 300 / scale}, {"height", 300 / scale}})}));
    }
}

TEST_F(TouchResponseTest, WithoutATouchItWaitsUntilCancelledAndACancelWritesNothing) {
    begin(2, parameters(threeRegions()));
    // The time-out starts with the first region reached, so an untouched screen is still waiting
    // after an hour.
    driver_.advance(platform::seconds(3600));
    EXPECT_FALSE(test_->isFinished());
    // This tap starts the ten-second time-out, so the cancel arrives with a timer still pending.
    tapPixels(0, 0);
    test_->cancel();
    driver_.pump();
    EXPECT_TRUE(test_->isViewTestCancelled());
    EXPECT_EQ(completions_, 1);
    // The time-out would have fired here: the cancelled record stays as it stood.
    driver_.advance(platform::seconds(11));
    EXPECT_EQ(status(test_), -1);
    EXPECT_EQ(data(test_), Value::dictionary());
    EXPECT_EQ(completions_, 1);
}

TEST_F(TouchResponseTest, DragReachesEveryRegionOnItsWayAndOverlapsGoToTheLaterRegion) {
    begin(2, parameters(threeRegions()));
    // At scale 2 "a" ends at x 150, where "b" begins, so this one drag crosses both. The next
    // starts at y 200, inside "c", which spans 150 to 300.
    driver_.drag({{20, 20}}, {200, 0});
    driver_.drag({{20, 200}}, {0, 10});
    driver_.advance(platform::seconds(0.5));
    EXPECT_EQ(status(test_), 0);

    // "b" is made after "a": inside the overlap only "b" is reached.
    begin(2,
          parameters(Value::dictionary({{"a", region(0, 0, 200, 200)}, {"b", region(100, 100, 200, 200)}})));
    // In points "a" spans 0 to 100 and "b" spans 50 to 150, so 75, 75 lies in both.
    driver_.tapAt({75, 75});
    // Ten seconds for the time-out and half a second for the end. "a" is then the one region
    // reported as missed.
    driver_.advance(platform::seconds(10.5));
    EXPECT_EQ(status(test_), 1);
    EXPECT_EQ(data(test_)["missedRegions"],
              Value::array(
                  {Value::dictionary({{"xPos", 0.0}, {"yPos", 0.0}, {"width", 100.0}, {"height", 100.0}})}));
}

TEST_F(TouchResponseTest, MissingOrMistypedParametersEndWithoutAScreen) {
    // The checks go down into the map: a single region that lacks a side or holds text in its
    // place refuses the whole test, as does a missing or mistyped top-level key.
    const std::vector<std::pair<const char *, Value>> cases = {
        {"no map", Value::dictionary({{"blockColor", "00FF00"}, {"timeoutSeconds", 10}})},
        {"no colour", Value::dictionary({{"touchMap", threeRegions()}, {"timeoutSeconds", 10}})},
        {"no time-out", Value::dictionary({{"touchMap", threeRegions()}, {"blockColor", "00FF00"}})},
        {"map not a dictionary", parameters(Value::array({region(0, 0, 1, 1)}))},
        {"region without height",
         parameters(Value::dictionary({{"a", Value::dictionary({{"xPos", 0}, {"yPos", 0}, {"width", 1}})}}))},
        {"region size as text",
         parameters(Value::dictionary(
             {{"a", Value::dictionary({{"xPos", 0}, {"yPos", 0}, {"width", "wide"}, {"height", 1}})}}))},
        {"time-out as text", parameters(threeRegions(), Value("ten"))},
    };
    for (const auto &[name, params] : cases) {
        SCOPED_TRACE(name);
        completions_ = 0;
        begin(2, params);
        EXPECT_TRUE(test_->isFinished());
        EXPECT_EQ(completions_, 1);
        EXPECT_EQ(status(test_), -1);
        EXPECT_EQ(data(test_), Value::dictionary());
        EXPECT_EQ(topClass(), "main");
    }
    EXPECT_TRUE(logged("[ERROR] - Touch Response Test: Parameter not found."));
}

} // namespace
} // namespace screen_tests_test
