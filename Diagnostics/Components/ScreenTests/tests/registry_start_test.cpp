// The screen tests as the engine starts them: the registry's rows make them, the manager runs them
// on the device's operation queue, and their screens come up on the main queue.
#include "fixture.h"

#include <VKRTestManager.h>

#include <testing/eventually.h>

namespace screen_tests_test {
namespace {

using RegistryStartTest = ScreenTestsTest;

// Each row holds a callable that makes an operation, so the trailing call in the loop builds one
// without starting it. The class name ties the identifier to the right test, and the cast shows
// that it derives from the view operation.
TEST_F(RegistryStartTest, RowsMakeTheFourScreenTests) {
    const auto &tests = VKRTestManager::sharedInstance().tests();
    const std::vector<std::pair<int64_t, std::string>> rows = {{3903, "VKRTouchResponseTest"},
                                                               {3904, "VKRTouchAccuracyTest"},
                                                               {3905, "VKRUnexpectedTouchTest"},
                                                               {3906, "VKRDisplayTest"}};
    for (const auto &[identifier, name] : rows) {
        auto test = tests.at(identifier)();
        EXPECT_EQ(test->className(), name);
        EXPECT_TRUE(std::dynamic_pointer_cast<VKRTestViewOperation>(test)) << name;
    }
}

TEST_F(RegistryStartTest, StartedOnTheOperationQueueTheScreenShowsAndItsEndCompletes) {
    // This goes through the manager instead of the fixture's start, so main runs on the operation
    // queue and not on the calling thread. The one position makes a single tap enough to end the
    // test.
    ASSERT_TRUE(VKRTestManager::sharedInstance().startTest(
        3904, device_,
        Value::dictionary(
            {{"parameters", Value::dictionary({{"blockWidth", 40},
                                               {"blockHeight", 40},
                                               {"positions", Value::array({Value::dictionary(
                                                                 {{"xPos", 100}, {"yPos", 100}})})}})}}),
        [this] { ++completions_; }));
    // The work crosses from the operation queue to the main queue at a time the test cannot know.
    // Each try pumps the main queue again, since one pump could run before the screen has been
    // queued.
    ASSERT_TRUE(testing_support::eventually([&] {
        driver_.pump();
        return topClass() == "VKRTouchAccuracyViewController";
    }));
    driver_.tapAt({100, 100});
    ASSERT_TRUE(testing_support::eventually([&] {
        driver_.pump();
        return completions_ == 1;
    }));
    // The device still holds the finished operation as its current test, which is how its results
    // are reached here.
    auto test = std::dynamic_pointer_cast<VKRTestViewOperation>(device_->currentTest());
    ASSERT_TRUE(test);
    EXPECT_EQ(status(test), 0);
    EXPECT_EQ(test->results()["s"], Value(0));
    EXPECT_EQ(test->results()["data"]["allTaps"].size(), 1u);
}

} // namespace
} // namespace screen_tests_test
