// The server picture of a UI update (fetched off the main queue, shown only while it is still the
// latest state) and the display operations called from several threads at once.
#include "fixture.h"

#include <VKRConnectionManager.h>
#include <VKRLogging.h>
#include <VKRServerBase.h>

#include <foundation/preferences.h>

namespace screens_test {
namespace {

using testing_diagserver::DiagserverStandin;
using testing_diagserver::DigestMode;
namespace screens = testing_diagserver::screens;

class PictureTest : public ScreensTest {
protected:
    // Started as the object is built, after the base's env_ and before SetUp, which needs its
    // address.
    std::unique_ptr<DiagserverStandin> server_ = DiagserverStandin::start();

    void SetUp() override {
        ScreensTest::SetUp();
        Diagnostics::testing::setLogLevel(kVKRLogInfo);
        ASSERT_TRUE(platform::preferences::setValue(kVKRServerKey, Value(5), kVKRDefaultsDomain).ok());
        ASSERT_TRUE(platform::preferences::setValue(kVKRCustomServerURLKey, Value(server_->baseURL()),
                                                    kVKRDefaultsDomain)
                        .ok());
    }
    void TearDown() override {
        // The server stops first; the base then pumps whatever the fetches left on the main queue.
        server_->stop();
        ScreensTest::TearDown();
    }

    Value picture(const char *name) {
        return updateData({{"action", Value("TestSuiteImage")},
                           {"viewTitle", Value("VIEW_TITLE_RUNNING")},
                           {"imageName", Value(name)}});
    }

    // Searches every record the environment holds, earlier cases included, so a fragment has to
    // name its own picture to be told apart.
    bool logged(std::string_view fragment) {
        for (const auto &record : env_.log().records())
            if (record.text.find(fragment) != std::string::npos)
                return true;
        return false;
    }

    // Pumps the main queue until `done`, moving the clock on only over a failed attempt's 3-second
    // pause (the request's own time-out would end a download still under way).
    template <typename Done> bool pumpUntil(Done done) {
        // The limit on rounds turns a condition that never comes true into a failed assertion
        // instead of a hang.
        for (long round = 0; round < 2'000'000 && !done(); ++round) {
            driver_.pump();
            // Exact equality is intended: only a deadline precisely 3 seconds ahead is taken for
            // the retry pause. With any other deadline, or none, the clock stays put.
            if (platform::Clock::nextDeadline() == platform::Clock::monotonic() + std::chrono::seconds(3))
                platform::Clock::advance(std::chrono::seconds(3));
            std::this_thread::yield();
        }
        // The last pump may itself fulfil the condition, so done() is asked again for the result.
        driver_.pump();
        return done();
    }
};

TEST_F(PictureTest, AGoodPictureShowsAfterItsFetchAndABadOneShowsNothing) {
    struct Case {
        const char *name;
        std::optional<DigestMode> mode; // none: no such asset
        bool shown;
    };
    // Each case has its own picture name, so the failure logged for one cannot end the wait of
    // another.
    for (const Case &c : std::vector<Case>{{"good.png", DigestMode::Lower, true},
                                           {"wrong.png", DigestMode::Wrong, false},
                                           {"nodigest.png", DigestMode::Missing, false},
                                           {"absent.png", std::nullopt, false}}) {
        SCOPED_TRACE(c.name);
        makeScreen();
        if (c.mode)
            screens::putPicture(*server_, c.name, *c.mode);
        screen_->goToUIUpdate(picture(c.name), 0);
        driver_.pump();
        // The update has been handled, but the picture stays hidden until its fetch is back.
        EXPECT_TRUE(screen_->imageView()->isHidden());
        EXPECT_FALSE(labelShown()); // a picture update has both fields
        // A failed fetch changes nothing on the screen, so its log line is the only sign that it
        // has ended.
        ASSERT_TRUE(pumpUntil([&] {
            return !screen_->imageView()->isHidden() || logged(std::string("Couldn't fetch image ") + c.name);
        }));
        driver_.pump();
        EXPECT_EQ(!screen_->imageView()->isHidden(), c.shown);
        if (c.shown) {
            EXPECT_EQ(screen_->imageView()->image()->size(), (Panelry::Size{8, 6}));
        }
    }
}

TEST_F(PictureTest, AHeldFetchLeavesTheMainQueueFreeAndALaterUpdateWins) {
    screens::putPicture(*server_, "late.png");
    // An hour is far more than the test ever advances, so only release() lets the picture go.
    auto held = screens::holdPictures(*server_, std::chrono::hours(1));
    screen_->goToUIUpdate(picture("late.png"), 0);
    driver_.pump();
    // Makes sure the request has reached the server before the state changes; otherwise the fetch
    // might not have begun.
    ASSERT_TRUE(held->waitForArrivals(1));
    // While the picture is held the main queue goes on with other work.
    bool ran = false;
    platform::Queue::main()->async([&] { ran = true; });
    driver_.pump();
    EXPECT_TRUE(ran);
    screen_->goToWaiting();
    driver_.pump();
    EXPECT_EQ(label(), "Waiting for tests…");
    // The picture arrives (just inside the request's time-out) for a state that has passed.
    platform::Clock::advance(std::chrono::milliseconds(9900));
    held->release();
    // Waiting for this line proves that the picture did arrive and was dropped. Without it the
    // checks below could pass merely because nothing had come yet.
    ASSERT_TRUE(pumpUntil([&] { return logged("Image late.png came after a later update"); }));
    EXPECT_TRUE(screen_->imageView()->isHidden());
    EXPECT_EQ(label(), "Waiting for tests…");
}

TEST_F(ScreensTest, DisplayOperationsFromFourThreadsAtOnceEndOnTheMainQueue) {
    std::vector<std::thread> threads;
    std::atomic<int> finished{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // The offset by t makes the threads start on different operations: at i = 0 they
                // take cases 0, 1, 2 and 3. Over 50 rounds each thread runs each of the five
                // operations ten times.
                switch ((t + i) % 5) {
                case 0:
                    screen_->goToWaiting();
                    break;
                case 1:
                    screen_->setProgress(i);
                    break;
                case 2:
                    screen_->goToUIUpdate(updateData({{"action", Value("Other")}, {"viewTitle", Value("X")}}),
                                          i);
                    break;
                case 3:
                    screen_->showNetworkDisconnect(t);
                    break;
                default:
                    screen_->hideNetworkDisconnect();
                    break;
                }
            }
            ++finished;
        });
    // The main queue is served while the threads run, so their work mixes with new calls instead
    // of piling up until after the join.
    while (finished < 4) {
        driver_.pump();
        std::this_thread::yield();
    }
    for (auto &thread : threads)
        thread.join();
    driver_.pump();
    // The order in which the threads' calls landed is unknown, so one more state, queued after all
    // of them, gives the checks a definite end.
    screen_->goToArchived();
    driver_.pump();
    EXPECT_EQ(screen_->currentMode(), VKRMode::AllComplete);
    EXPECT_EQ(label(), "All tests complete");
}

} // namespace
} // namespace screens_test
