// System sounds: an id for a readable file (0 otherwise), plays recorded, the completion on the
// main queue after each play, and disposal.
#include <sound/system_sound.h>
#include <sound/testing.h>

#include <testing/device_environment.h>

#include <dispatch/queue.h>

#include <gtest/gtest.h>

namespace {

class SystemSoundTest : public ::testing::Test {
protected:
    // createSystemSound reads the file but does not look at its contents, so four bytes of text
    // are enough.
    void SetUp() override { env_.root().writeFile("/tmp/whoosh.caf", "caff"); }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
};

TEST_F(SystemSoundTest, NoIdForAFileThatIsNotThere) {
    EXPECT_EQ(platform::sound::createSystemSound(platform::URL::fileURL("/tmp/missing.caf")), 0u);
    // The folder exists, because SetUp wrote a file into it; it is refused for not being a regular
    // file.
    EXPECT_EQ(platform::sound::createSystemSound(platform::URL::fileURL("/tmp", true)), 0u);
    EXPECT_EQ(platform::sound::createSystemSound(*platform::URL::fromString("https://example.invalid/a.caf")),
              0u);
    // Ids start at 1, so looking up 0 finds no sound.
    EXPECT_FALSE(platform::sound::addSystemSoundCompletion(0, [](platform::sound::SystemSoundID) {}));
}

TEST_F(SystemSoundTest, PlaysAreRecordedAndTheCompletionRunsOnTheMainQueue) {
    auto id = platform::sound::createSystemSound(platform::URL::fileURL("/tmp/whoosh.caf"));
    ASSERT_NE(id, 0u);
    std::vector<platform::sound::SystemSoundID> completed;
    // The lambda holds a reference to a local, so the main queue has to be drained before the test
    // returns; runUntilIdle below does that.
    ASSERT_TRUE(platform::sound::addSystemSoundCompletion(id, [&](platform::sound::SystemSoundID done) {
        EXPECT_TRUE(platform::Queue::isMainThread());
        completed.push_back(done);
    }));
    platform::sound::playSystemSound(id);
    EXPECT_TRUE(completed.empty()); // not before the main queue runs
    platform::Queue::runUntilIdle();
    // One play queues one completion, and it receives the id that was played.
    EXPECT_EQ(completed, std::vector<platform::sound::SystemSoundID>{id});
    ASSERT_EQ(platform::sound::testkit::plays().size(), 1u);
    EXPECT_EQ(platform::sound::testkit::plays()[0].path, "/tmp/whoosh.caf");
    EXPECT_EQ(platform::sound::testkit::playCount("whoosh.caf"), 1u);
}

TEST_F(SystemSoundTest, DisposedSoundsAreSilentAndIdsAreNotReused) {
    auto first = platform::sound::createSystemSound(platform::URL::fileURL("/tmp/whoosh.caf"));
    // Sounds outlive the reset between tests, so an earlier test may have left some registered;
    // the check compares with this count instead of a fixed number.
    size_t live = platform::sound::testkit::liveSounds();
    platform::sound::disposeSystemSound(first);
    EXPECT_EQ(platform::sound::testkit::liveSounds(), live - 1);
    platform::sound::playSystemSound(first);
    // playSystemSound returns before recording when the id is unknown. Zero also depends on the
    // reset having cleared the plays of earlier tests.
    EXPECT_EQ(platform::sound::testkit::playCount("whoosh.caf"), 0u);
    auto second = platform::sound::createSystemSound(platform::URL::fileURL("/tmp/whoosh.caf"));
    // Disposal does not turn the counter back: if the first id was 1, the second is 2.
    EXPECT_NE(second, first);
    platform::sound::disposeSystemSound(second);
}

} // namespace
