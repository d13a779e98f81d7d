// The display pattern test against the server stand-in: images fetched in order and shown at full
// brightness, marks made by taps and one-finger drags and removed through their question, pages
// turned only by two-finger swipes, and every way out (DONE, a cancel, missing or unsafe
// parameters, a failed download) with its record and the brightness restored.
#include "fixture.h"

#include <VKRConnectionManager.h>
#include <VKRDisplayTest.h>
#include <VKRDisplayViewController.h>
#include <VKRLogging.h>
#include <VKRServerBase.h>

#include <Panelry/scroll_swipe.h>

#include <testing/diagserver/diagserver_standin.h>
#include <testing/diagserver/screen_assets.h>
#include <testing/eventually.h>

#include <foundation/preferences.h>

#include <thread>

namespace screen_tests_test {
namespace {

using testing_diagserver::DiagserverStandin;
using testing_diagserver::DigestMode;
using testing_diagserver::Route;
namespace screens = testing_diagserver::screens;

// Differs from the 1.0 the screen sets, so a missing restore shows, and is exact in binary, so it
// can be compared with EXPECT_EQ.
constexpr double kBrightness = 0.25;

// A complete, valid set. The minimum side of 20 is where the 20 by 20 marks expected below come
// from, and the fixed order keeps a.png on page 0.
Value parameters(Value images) {
    return Value::dictionary({{"testImages", std::move(images)},
                              {"drawColor", "FF0000"},
                              {"minimumSquareLength", 20},
                              {"randomizeImageOrder", false}});
}

Value twoImages() { return Value::array({"a.png", "b.png"}); }

// One mark as the record holds it. It is compared as a whole dictionary, so the "tag" the screen
// keeps in allResults must not reach the record.
Value mark(double x, double y, double w, double h, const char *image) {
    return Value::dictionary(
        {{"xPos", x}, {"yPos", y}, {"width", w}, {"height", h}, {"image", image}, {"brightness", 1.0}});
}

class DisplayTest : public ScreenTestsTest {
protected:
    std::unique_ptr<DiagserverStandin> server_ = DiagserverStandin::start();
    std::shared_ptr<VKRDisplayTest> test_;

    void SetUp() override {
        ScreenTestsTest::SetUp();
        ASSERT_TRUE(platform::preferences::setValue(kVKRServerKey, Value(5), kVKRDefaultsDomain).ok());
        ASSERT_TRUE(platform::preferences::setValue(kVKRCustomServerURLKey, Value(server_->baseURL()),
                                                    kVKRDefaultsDomain)
                        .ok());
        screens::putPicture(*server_, "a.png");
        screens::putPicture(*server_, "b.png");
        // Set before the screen appears, since this is the value the screen has to bring back when
        // it goes.
        Panelry::Application::shared().screen().setBrightness(kBrightness);
    }
    // The base class first cancels a test still running and drains the main queue; the server goes
    // last so that it outlives that work.
    void TearDown() override {
        ScreenTestsTest::TearDown();
        server_->stop();
    }

    // Downloads run on the calling thread and the main queue is pumped before this returns, so a
    // case can look at the screen, or at the end of the test, straight away.
    void begin(Value params) { test_ = start<VKRDisplayTest>(3906, std::move(params)); }
    // The downloads on a thread of their own, as the operation queue runs them, so that the test
    // can move the clock over a failed attempt's pause or cancel while one is held.
    std::thread beginOnThread(Value params) {
        test_ = std::make_shared<VKRDisplayTest>();
        test_->setUp(3906, device_, Value::dictionary({{"parameters", std::move(params)}}),
                     [this] { ++completions_; });
        test_->setNavigationController(navigation_);
        device_->setCurrentTest(test_);
        // The thread holds its own reference to the operation. The caller must join it, then pump
        // the main queue, before checking what the test left on screen.
        return std::thread([test = test_] { test->main(); });
    }
    // The cast is unchecked and the result is null once the test has let go of its screen, so it
    // may be dereferenced only while the screen is up.
    std::shared_ptr<VKRDisplayViewController> screen() const {
        return std::static_pointer_cast<VKRDisplayViewController>(test_->screen());
    }
    // Answers the page actually reached. Two fingers are the default because one finger draws a
    // mark and leaves the page where it is.
    int swipeTo(int page, int touches = 2) {
        return Panelry::swipeToPage(driver_, *screen()->scrollView(), page, touches);
    }
    double brightness() const { return Panelry::Application::shared().screen().brightness(); }
    size_t assetRequests() const { return server_->requests(Route::Asset).size(); }
    Value marks() const { return data(test_)["anomaliesDetected"]; }
    // Expects exactly one completion, so a case that starts several tests has to set completions_
    // back to 0 before each.
    void expectEndedWithoutScreen(int expected) {
        EXPECT_TRUE(test_->isFinished());
        EXPECT_EQ(completions_, 1);
        EXPECT_EQ(status(test_), expected);
        EXPECT_EQ(topClass(), "main");
        EXPECT_EQ(brightness(), kBrightness);
    }
};

TEST_F(DisplayTest, TwoImagesWithoutMarksPassAndTheBrightnessComesBack) {
    begin(parameters(twoImages()));
    ASSERT_EQ(topClass(), "VKRDisplayViewController");
    EXPECT_EQ(brightness(), 1.0);
    EXPECT_EQ(assetRequests(), 2u);
    ASSERT_EQ(screen()->imageViews().size(), 2u);
    EXPECT_EQ(screen()->testImages()[1].lastPathComponent(), "b.png");
    EXPECT_EQ(screen()->imageViews()[1]->frame(), Panelry::Rect::make(375, 0, 375, 667));
    // Two images make three pages: the images at x 0 and 375, then a last page at 750 that holds
    // no image and carries the Done button.
    EXPECT_EQ(screen()->scrollView()->contentSize(), Panelry::Size(3 * 375, 667));
    expectDumpMatches("display-pattern");
    EXPECT_EQ(swipeTo(1), 1);
    EXPECT_EQ(screen()->page(), 1);
    EXPECT_EQ(screen()->currentImageView(), screen()->imageViews()[1]);
    EXPECT_EQ(swipeTo(2), 2);
    EXPECT_FALSE(screen()->panGesture()->isEnabled());
    EXPECT_FALSE(screen()->tapGesture()->isEnabled());
    ASSERT_TRUE(driver_.tap("Done").ok());
    EXPECT_TRUE(test_->isFinished());
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(status(test_), 0);
    // The whole dictionary is compared: without marks the list is still written, as an empty
    // array.
    EXPECT_EQ(data(test_),
              Value::dictionary(
                  {{"displayResX", 375.0}, {"displayResY", 667.0}, {"anomaliesDetected", Value::array()}}));
    EXPECT_EQ(brightness(), kBrightness);
    EXPECT_EQ(topClass(), "main");
}

TEST_F(DisplayTest, TapsAndDragsMarkRectanglesOfAtLeastTheMinimumSide) {
    begin(parameters(twoImages()));
    // A tap marks a square of the minimum side centred on the finger: 100 - 10 and 200 - 10 give
    // the (90, 190) expected below.
    driver_.tapAt({100, 200});
    // The drag begins once it moved more than 10 points (at x 185), then goes 5 points further left.
    driver_.touch(Panelry::TouchPhase::Began, {{200, 300}});
    driver_.touch(Panelry::TouchPhase::Moved, {{185, 300}});
    driver_.touch(Panelry::TouchPhase::Moved, {{180, 300}});
    EXPECT_TRUE(screen()->currentImageView()->drawableView->shouldDraw);
    driver_.touch(Panelry::TouchPhase::Ended, {{180, 300}});
    EXPECT_FALSE(screen()->currentImageView()->drawableView->shouldDraw);
    driver_.touch(Panelry::TouchPhase::Began, {{100, 400}});
    driver_.touch(Panelry::TouchPhase::Moved, {{112, 412}});
    driver_.touch(Panelry::TouchPhase::Moved, {{162, 442}});
    driver_.touch(Panelry::TouchPhase::Ended, {{162, 442}});
    // A one-finger swipe draws; it turns no page.
    EXPECT_EQ(swipeTo(1, 1), 0);
    EXPECT_EQ(swipeTo(1), 1);
    driver_.tapAt({50, 60});
    ASSERT_TRUE(driver_.tap("Done").ok());
    EXPECT_EQ(status(test_), 1);
    const Value written = marks();
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written.at(0), mark(90, 190, 20, 20, "a.png"));
    // From x 185 to 180 the drag is 5 wide and 0 high. Both sides are raised to 20 and the right
    // edge stays at 185, so x is 185 - 20 = 165 while y stays 300.
    EXPECT_EQ(written.at(1), mark(165, 300, 20, 20, "a.png"));
    // From (112, 412) to (162, 442) is 50 by 30, above the minimum on both sides, so it is kept as
    // drawn.
    EXPECT_EQ(written.at(2), mark(112, 412, 50, 30, "a.png"));
    // This mark came from the one-finger swipe, whose path the driver picks, so just its image is
    // checked.
    EXPECT_EQ(written.at(3)["image"], Value("a.png"));
    // Coordinates count from the image and not from the scrolled content: a tap at x 50 on the
    // second page gives 40, not 375 + 40.
    EXPECT_EQ(written.at(4), mark(40, 50, 20, 20, "b.png"));
    EXPECT_EQ(screen(), nullptr);
}

TEST_F(DisplayTest, ATapOnAMarkAsksToRemoveItAndTagsAreNeverReused) {
    begin(parameters(twoImages()));
    driver_.tapAt({100, 100});
    // The second tap falls inside the mark the first one made, so it brings up the question and
    // adds no second mark.
    driver_.tapAt({100, 100});
    ASSERT_EQ(topClass(), "AlertController");
    EXPECT_EQ(screen()->allResults().size(), 1u);
    ASSERT_TRUE(driver_.tapAlertAction("Remove").ok());
    EXPECT_EQ(screen()->allResults().size(), 0u);
    EXPECT_EQ(screen()->currentImageView()->subviews().size(), 1u); // the drawing layer only
    driver_.tapAt({200, 200});
    // The list is empty again after the removal, yet the new mark gets tag 2: tags go on counting
    // and do not follow the list's size.
    EXPECT_EQ(screen()->allResults().at(0)["tag"], Value(2));
    driver_.tapAt({200, 200});
    ASSERT_TRUE(driver_.tapAlertAction("Cancel").ok());
    // After Cancel the mark stays in place with a clear background, and it is still in the record
    // at the end.
    EXPECT_EQ(screen()->currentImageView()->subviews().back()->backgroundColor(), Panelry::Color::clear());
    EXPECT_EQ(swipeTo(2), 2);
    ASSERT_TRUE(driver_.tap("Done").ok());
    EXPECT_EQ(status(test_), 1);
    EXPECT_EQ(marks(), Value::array({mark(190, 190, 20, 20, "a.png")}));
}

TEST_F(DisplayTest, TheLastPageMarksNothingUntilSwipedBack) {
    begin(parameters(twoImages()));
    EXPECT_EQ(swipeTo(2), 2);
    driver_.tapAt({100, 100});
    driver_.drag({{100, 300}}, {60, 60});
    EXPECT_EQ(screen()->allResults().size(), 0u);
    // Going back one page lands on b.png with the gestures enabled again, so the next tap is the
    // first one recorded.
    EXPECT_EQ(swipeTo(1), 1);
    EXPECT_TRUE(screen()->tapGesture()->isEnabled());
    driver_.tapAt({100, 100});
    EXPECT_EQ(screen()->allResults().at(0)["image"], Value("b.png"));
}

TEST_F(DisplayTest, ShuffledImagesFollowTheDraws) {
    Value params = parameters(twoImages());
    params.set("randomizeImageOrder", true);
    // The draws must be in place before the test starts, because the order is settled by the time
    // the screen is shown.
    screen_tests_testing::setDraws({1, 0});
    begin(params);
    ASSERT_TRUE(screen());
    EXPECT_EQ(screen()->testImages()[0].lastPathComponent(), "b.png");
    // A mark on the first page has to name b.png, which shows that marks follow the shuffled order
    // and not the order in the parameters.
    driver_.tapAt({100, 100});
    EXPECT_EQ(screen()->allResults().at(0)["image"], Value("b.png"));
}

TEST_F(DisplayTest, MissingOrWrongParametersEndWithMinusOneAndNoScreen) {
    const std::vector<std::pair<const char *, Value>> cases = {
        {"no images",
         Value::dictionary(
             {{"drawColor", "FF0000"}, {"minimumSquareLength", 20}, {"randomizeImageOrder", false}})},
        {"empty images", parameters(Value::array())},
        {"a name that is not text", parameters(Value::array({"a.png", 7}))},
        {"no colour",
         Value::dictionary(
             {{"testImages", twoImages()}, {"minimumSquareLength", 20}, {"randomizeImageOrder", false}})},
        {"length as text", Value::dictionary({{"testImages", twoImages()},
                                              {"drawColor", "FF0000"},
                                              {"minimumSquareLength", "20"},
                                              {"randomizeImageOrder", false}})},
        {"no order flag",
         Value::dictionary(
             {{"testImages", twoImages()}, {"drawColor", "FF0000"}, {"minimumSquareLength", 20}})},
    };
    for (const auto &[name, params] : cases) {
        SCOPED_TRACE(name);
        // The counter belongs to the fixture and would otherwise add up over the cases, while each
        // start must complete exactly once.
        completions_ = 0;
        begin(params);
        expectEndedWithoutScreen(-1);
        EXPECT_EQ(data(test_), Value::dictionary());
    }
    // Only the screen's own parameters are checked after the downloads.
    EXPECT_EQ(assetRequests(), 2u);
    EXPECT_TRUE(logged("[ERROR] - Display Pattern Tool: Parameter not found."));
}

// The name is present and is text, so it passes the parameter check (-1) and fails as a download
// (-2), before a request reaches the server.
TEST_F(DisplayTest, AnUnsafeAssetNameEndsWithMinusTwo) {
    begin(parameters(Value::array({"../x"})));
    expectEndedWithoutScreen(-2);
    EXPECT_EQ(assetRequests(), 0u);
    EXPECT_TRUE(logged("Failed to download asset for Display Pattern Tool:"));
}

TEST_F(DisplayTest, AFailedSecondDownloadEndsWithMinusTwoAfterTheFirst) {
    // Replaces the good picture from SetUp with one whose digest does not match, so b.png arrives
    // but is refused.
    screens::putPicture(*server_, "b.png", DigestMode::Wrong);
    // The pauses after failed attempts wait on the virtual clock. Run on this thread they would
    // block the very code that has to move it.
    auto worker = beginOnThread(parameters(twoImages()));
    // Both attempts at the second image fail, each followed by its pause.
    ASSERT_TRUE(testing_support::advanceWhenWaitingFor(std::chrono::seconds(3)));
    ASSERT_TRUE(testing_support::advanceWhenWaitingFor(std::chrono::seconds(3)));
    worker.join();
    driver_.pump();
    expectEndedWithoutScreen(-2);
    // One request for a.png and two attempts at b.png make three.
    EXPECT_EQ(assetRequests(), 3u);
    EXPECT_TRUE(logged("Failed to download asset for Display Pattern Tool:"));
}

TEST_F(DisplayTest, ACancelDuringTheDownloadsFetchesNoMoreAndShowsNothing) {
    auto held = screens::holdPictures(*server_, std::chrono::seconds(5));
    auto worker = beginOnThread(parameters(twoImages()));
    // Waits until the first request is held at the server, so that the cancel surely falls in the
    // middle of a download.
    ASSERT_TRUE(held->waitForArrivals());
    const Value before = test_->dovrelResults()->dictionary();
    test_->cancel();
    // The test counts as finished at once, while its worker is still held in the download.
    EXPECT_TRUE(test_->isFinished());
    EXPECT_TRUE(test_->isViewTestCancelled());
    // The held answer must be let go before the join, since the worker is waiting for it.
    held->release();
    worker.join();
    driver_.pump();
    EXPECT_EQ(assetRequests(), 1u);
    // The worker comes back from its download after the cancel and must not complete the test a
    // second time.
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(test_->dovrelResults()->dictionary(), before);
    EXPECT_EQ(topClass(), "main");
}

TEST_F(DisplayTest, ACancelOnScreenRestoresTheBrightnessAndWritesNothing) {
    begin(parameters(twoImages()));
    // Leaves a mark on the screen, so that there is something a cancel could wrongly write to the
    // record.
    driver_.tapAt({100, 100});
    ASSERT_EQ(brightness(), 1.0);
    const Value before = test_->dovrelResults()->dictionary();
    test_->cancel();
    driver_.pump();
    EXPECT_TRUE(test_->isFinished());
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(brightness(), kBrightness);
    EXPECT_EQ(test_->dovrelResults()->dictionary(), before);
    EXPECT_EQ(topClass(), "main");
}

} // namespace
} // namespace screen_tests_test
