// The test registry: its rows and family, fresh objects per start, one queue per key however many
// first starts race, and phone and wrist tests running at once.
#include "fixture.h"

#include <VKRStubTest.h>

#include <dispatch/semaphore.h>

#include <set>
#include <thread>

namespace engine_test {
namespace {

// Checks the shared test manager and the stub control that stands in for real tests. Starting a
// test looks up its factory by identifier, makes a new object, puts it on the device as the
// current test and calls back when it finishes. Semaphores count those callbacks, so a test waits
// for completion before it looks at the result. The stub control is shared by the whole process,
// so rules set through it reach the tests the manager makes.
class RegistryTest : public EngineTest {};

TEST_F(RegistryTest, TwentyFiveRowsEachMakingAFreshTestOfItsClass) {
    auto &manager = VKRTestManager::sharedInstance();
    const auto &rows = VKRTestManager::registryRows();
    ASSERT_EQ(rows.size(), 25u);
    // The map being as large as the row list also shows that no identifier appears twice, since a
    // repeated one would fold two rows into one entry.
    EXPECT_EQ(manager.tests().size(), 25u);
    for (const auto &[identifier, className] : rows) {
        auto factory = manager.tests().find(identifier);
        ASSERT_NE(factory, manager.tests().end()) << identifier;
        auto first = factory->second();
        auto second = factory->second();
        EXPECT_EQ(first->className(), className);
        // Both objects are held at this point, so different pointers mean two separate objects.
        EXPECT_NE(first, second);
    }
    // The comparison fixes the order as well as the members: 3907 comes before 3903.
    EXPECT_EQ(manager.dovrelTests(), (std::vector<int64_t>{2749, 3907, 3903, 3904, 3905, 3906, 3909}));
}

TEST_F(RegistryTest, EachStartIsANewCurrentTestGivenTheCommandsData) {
    auto &manager = VKRTestManager::sharedInstance();
    VKRStubTestControl::shared().setRule(3909, VKRStubRule{}); // the stand-in in place of the audio test
    platform::Semaphore done(0);
    auto data = Value::dictionary({{"component", "Camera"}});
    ASSERT_TRUE(manager.startTest(3909, phone_, data, [done]() mutable { done.signal(); }));
    // Waiting here keeps the two starts apart, so the current test read next belongs to the first
    // start alone.
    ASSERT_TRUE(done.wait(std::chrono::seconds(5)));
    auto first = phone_->currentTest();
    ASSERT_TRUE(manager.startTest(3909, phone_, data, [done]() mutable { done.signal(); }));
    ASSERT_TRUE(done.wait(std::chrono::seconds(5)));
    EXPECT_NE(phone_->currentTest(), first);
    auto starts = VKRStubTestControl::shared().starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].className, "VKRAudioSystemTest");
    EXPECT_EQ(starts[0].serialNumber, kPhoneSerial);
    EXPECT_EQ(starts[1].inputs, data);
    // An unknown identifier is refused by the return value, and its callback must not run.
    EXPECT_FALSE(manager.startTest(1234, phone_, data, [] { FAIL() << "an unknown test ran"; }));
}

TEST_F(RegistryTest, RacingFirstUsesOfAKeyShareOneQueue) {
    auto &manager = VKRTestManager::sharedInstance();
    std::vector<platform::QueueRef> queues(8);
    std::vector<std::thread> threads;
    // The vector has its full size beforehand and each thread writes only its own element, so no
    // lock is needed. The index is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < queues.size(); ++i)
        threads.emplace_back([&, i] { queues[i] = manager.queueForKey("racing-key"); });
    // The queues may be read only after every thread has been joined.
    for (auto &thread : threads)
        thread.join();
    for (const auto &queue : queues)
        EXPECT_EQ(queue, queues[0]);
}

TEST_F(RegistryTest, PhoneAndWristTestsRunAtOnce) {
    // Each test finishes only when released, so both must be running before either is.
    VKRStubRule held;
    held.finish = VKRStubRule::Finish::WhenReleased;
    VKRStubTestControl::shared().setRule(3909, held);
    auto wrist = std::make_shared<VKRDevice>(std::string("WRIST-1"));
    auto &manager = VKRTestManager::sharedInstance();
    platform::Semaphore done(0);
    ASSERT_TRUE(manager.startTest(3909, phone_, Value::dictionary(), [done]() mutable { done.signal(); }));
    ASSERT_TRUE(manager.startTest(3909, wrist, Value::dictionary(), [done]() mutable { done.signal(); }));
    // If both devices shared one queue, the second test could not start before the first was
    // released, and this loop would never end.
    while (VKRStubTestControl::shared().starts().size() < 2)
        platform::Clock::sleepFor(std::chrono::milliseconds(100));
    VKRStubTestControl::shared().release(3909);
    // One wait for each device's signal; a single wait would pass with only one test finished.
    EXPECT_TRUE(done.wait(std::chrono::seconds(5)));
    EXPECT_TRUE(done.wait(std::chrono::seconds(5)));
}

// Runs without the fixture, so it resets the shared rules itself, before and after.
TEST(StubRules, ReadFromJsonWithClearErrors) {
    auto &control = VKRStubTestControl::shared();
    control.reset();
    ASSERT_TRUE(
        control
            .loadRules(Value::dictionary(
                {{"2749", Value::dictionary({{"finish", "after"}, {"seconds", 7}, {"fileBytes", 16}})},
                 {"3732", Value::dictionary({{"finish", "cancelled"}})}}))
            .ok());
    EXPECT_EQ(control.ruleFor(2749).finish, VKRStubRule::Finish::After);
    EXPECT_EQ(control.ruleFor(2749).after, std::chrono::seconds(7));
    EXPECT_EQ(control.ruleFor(2749).fileBytes, 16u);
    EXPECT_EQ(control.ruleFor(3732).finish, VKRStubRule::Finish::OnlyCancelled);
    // 3733 has no rule loaded, so it gets the default and finishes at once.
    EXPECT_EQ(control.ruleFor(3733).finish, VKRStubRule::Finish::AtOnce);
    // In turn: a key that is no number, an unknown finish word, negative seconds, a rule that is
    // no dictionary, and a whole value that is no dictionary.
    for (const auto &bad : {Value::dictionary({{"x", Value::dictionary()}}),
                            Value::dictionary({{"1", Value::dictionary({{"finish", "later"}})}}),
                            Value::dictionary({{"1", Value::dictionary({{"seconds", -1}})}}),
                            Value::dictionary({{"1", 3}}), Value::array()})
        EXPECT_FALSE(control.loadRules(bad).ok()) << bad.description();
    control.reset();
}

} // namespace
} // namespace engine_test
