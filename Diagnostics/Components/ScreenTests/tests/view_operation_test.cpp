// The base operation and screen: the ends (no screen, the screen's report, cancels from the engine
// and from the home-button question), the presentation over the main screen, and the question.
#include "fixture.h"

#include <Gantrey/home_button.h>

#include <Panelry/alert.h>

#include <vector>

namespace screen_tests_test {
namespace {

// A complete set of parameters with a single region, so one tap inside it is enough to pass the
// test.
Value oneRegion() {
    return Value::dictionary(
        {{"touchMap",
          Value::dictionary(
              {{"a", Value::dictionary({{"xPos", 0}, {"yPos", 0}, {"width", 100}, {"height", 100}})}})},
         {"blockColor", "00FF00"},
         {"timeoutSeconds", 10}});
}

using ViewOperationTest = ScreenTestsTest;

TEST_F(ViewOperationTest, MissingParametersEndOnceWithoutAScreenInTheFlagOrder) {
    // The operation is built by hand and not by the fixture's start, so that the observer is
    // attached before any flag changes.
    auto test = std::make_shared<VKRTouchResponseTest>();
    std::vector<std::string> changes;
    test->setObserver([&](const std::string &change) { changes.push_back(change); });
    test->setUp(3903, device_,
                Value::dictionary({{"parameters", Value::dictionary({{"blockColor", "000000"}})}}),
                [this] { ++completions_; });
    test->setNavigationController(navigation_);
    device_->setCurrentTest(test);
    test->main();
    // The refusal is handled on the main queue, so it takes effect only when that queue is pumped.
    driver_.pump();

    EXPECT_TRUE(test->isFinished());
    EXPECT_FALSE(test->isExecuting());
    EXPECT_FALSE(test->isViewTestCancelled());
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(status(test), -1);
    EXPECT_EQ(data(test), Value::dictionary());
    EXPECT_TRUE(logged("[ERROR] - Touch Response Test: Parameter not found."));
    EXPECT_EQ(topClass(), "main");
    // Both flags are announced before either is reported as changed, so an observer never hears of
    // one change completed while the other is still unannounced.
    const std::vector<std::string> once = {"will isFinished", "will isExecuting", "did isFinished",
                                           "did isExecuting"};
    std::vector<std::string> expected = once;
    // The whole group is expected twice, in the same order each time, although the completion is
    // sent once.
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(changes, expected);
    EXPECT_EQ(test->results()["s"], Value(-1));
}

TEST_F(ViewOperationTest, ScreenShowsOverTheMainScreenAndAnyAlertIsDismissedFirst) {
    auto alert = Panelry::AlertController::make("up", "", Panelry::AlertStyle::Alert);
    main_->presentViewController(alert, false);
    driver_.pump();
    // This makes sure that the alert really is on top. Without it the test could pass with nothing
    // to dismiss.
    ASSERT_EQ(topClass(), "AlertController");

    auto test = start<VKRTouchResponseTest>(3903, oneRegion());
    EXPECT_EQ(topClass(), "VKRTouchResponseViewController");
    EXPECT_TRUE(test->isExecuting());
    EXPECT_TRUE(test->screen()->prefersStatusBarHidden());
    // While a test screen is up, home button presses go to the application, which lets the screen
    // ask its question instead of being left.
    EXPECT_TRUE(Gantrey::GNTHomeButtonRoutedToApplication());
    EXPECT_EQ(completions_, 0);
}

// What the question should look like on one kind of device. The actions are listed in the order in
// which they are added.
struct Question {
    Panelry::UserInterfaceIdiom idiom;
    Panelry::AlertStyle style;
    std::string title;
    std::vector<std::pair<std::string, Panelry::AlertActionStyle>> actions;
};

TEST_F(ViewOperationTest, HomeButtonAsksBySheetOnAPhoneAndByAlertOnATablet) {
    // The two differ in more than style: the tablet's alert has a title and puts Cancel Test
    // first, and its Continue has the default style where the phone's has the cancel style.
    const std::vector<Question> cases = {
        {Panelry::UserInterfaceIdiom::Phone,
         Panelry::AlertStyle::ActionSheet,
         "",
         {{"Continue", Panelry::AlertActionStyle::Cancel},
          {"Cancel Test", Panelry::AlertActionStyle::Destructive}}},
        {Panelry::UserInterfaceIdiom::Pad,
         Panelry::AlertStyle::Alert,
         "A test is in progress.",
         {{"Cancel Test", Panelry::AlertActionStyle::Destructive},
          {"Continue", Panelry::AlertActionStyle::Default}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        // The idiom is set before the button is pressed, since it decides the form in which the
        // question is built.
        Panelry::Application::shared().screen().setIdiom(c.idiom);
        completions_ = 0;
        auto test = start<VKRTouchResponseTest>(3903, oneRegion());
        driver_.press(Gantrey::kGNTHomeButtonPressType);
        // The question is presented by the test's own screen, so it is looked up there and not on
        // the main screen.
        auto question =
            std::dynamic_pointer_cast<Panelry::AlertController>(test->screen()->presentedViewController());
        ASSERT_TRUE(question);
        EXPECT_EQ(question->preferredStyle(), c.style);
        EXPECT_EQ(question->alertTitle(), c.title);
        EXPECT_EQ(question->message(), "");
        ASSERT_EQ(question->actions().size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(question->actions()[i]->title(), c.actions[i].first);
            EXPECT_EQ(question->actions()[i]->style(), c.actions[i].second);
        }

        // Continue only closes the question.
        ASSERT_TRUE(driver_.tapAlertAction("Continue").ok());
        EXPECT_EQ(topClass(), "VKRTouchResponseViewController");
        EXPECT_TRUE(test->isExecuting());
        EXPECT_FALSE(test->isFinished());

        // Cancel Test closes the screen, then cancels and ends the operation; the record stands.
        driver_.press(Gantrey::kGNTHomeButtonPressType);
        ASSERT_TRUE(driver_.tapAlertAction("Cancel Test").ok());
        // The cancel follows the closing of the screen, so the queue has to run before the end can
        // be seen.
        driver_.pump();
        EXPECT_EQ(topClass(), "main");
        EXPECT_TRUE(test->isViewTestCancelled());
        EXPECT_TRUE(test->isFinished());
        EXPECT_FALSE(test->isExecuting());
        EXPECT_EQ(completions_, 1);
        EXPECT_EQ(status(test), -1);
        EXPECT_EQ(data(test), Value::dictionary());
        // The routing is given back with the screen. The next case takes it again with a fresh
        // operation.
        EXPECT_FALSE(Gantrey::GNTHomeButtonRoutedToApplication());
    }
}

TEST_F(ViewOperationTest, EngineCancelWhileTheQuestionShowsClosesItThenTheScreen) {
    auto test = start<VKRTouchResponseTest>(3903, oneRegion());
    driver_.press(Gantrey::kGNTHomeButtonPressType);
    ASSERT_EQ(topClass(), "AlertController");
    // Two layers are up, the question over the test's screen, and this one call must bring down
    // both to get back to the main screen.
    test->cancel();
    driver_.pump();
    EXPECT_EQ(topClass(), "main");
    EXPECT_TRUE(test->isViewTestCancelled());
    EXPECT_EQ(completions_, 1);
    // A second cancel and a late report send nothing more.
    test->cancel();
    // Here the screen's report comes after the operation has ended. The end is taken only once, so
    // the count stays at 1.
    test->testDidFinish();
    driver_.pump();
    EXPECT_EQ(completions_, 1);
}

TEST_F(ViewOperationTest, CancelBeforeTheScreenExistsEndsAtOnceAndShowsNothing) {
    auto test = std::make_shared<VKRTouchResponseTest>();
    test->setUp(3903, device_, Value::dictionary({{"parameters", oneRegion()}}), [this] { ++completions_; });
    test->setNavigationController(navigation_);
    device_->setCurrentTest(test);
    test->main();
    // The main queue has not been pumped since main ran, so the screen is still to be made. The
    // cancel cannot wait for a screen to close and ends the operation itself.
    test->cancel();
    EXPECT_TRUE(test->isViewTestCancelled());
    EXPECT_TRUE(test->isFinished());
    EXPECT_EQ(completions_, 1);
    // The work that main queued runs only now. It has to notice that the operation is over, or a
    // screen would come up with nothing left to close it.
    driver_.pump();
    EXPECT_EQ(topClass(), "main");
    EXPECT_FALSE(test->screen());
    EXPECT_EQ(status(test), -1);
}

TEST_F(ViewOperationTest, HomeButtonGoesToTheHomeScreenOnceTheScreenIsGone) {
    auto test = start<VKRTouchResponseTest>(3903, oneRegion());
    // The point lies in the only region, so the test passes. The second that follows covers the
    // half-second delay before the end.
    driver_.tapAt({20, 20});
    driver_.advance(platform::seconds(1));
    EXPECT_TRUE(test->isFinished());
    EXPECT_EQ(status(test), 0);
    EXPECT_FALSE(Gantrey::GNTHomeButtonRoutedToApplication());
    // With the routing given back, the press has its usual effect and sends the application to the
    // background instead of raising a question.
    driver_.press(Gantrey::kGNTHomeButtonPressType);
    EXPECT_EQ(Panelry::Application::shared().applicationState(), Panelry::ApplicationState::Background);
}

} // namespace
} // namespace screen_tests_test
