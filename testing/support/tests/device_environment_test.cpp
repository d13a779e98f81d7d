// The test environment: what it sets up for each clock mode, and what it puts back and cleans up
// when the test ends.
#include <testing/device_environment.h>
#include <testing/seams.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/log.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

using testing_support::ClockMode;
using testing_support::DeviceEnvironment;

namespace {

// Keeps unset apart from empty, so the comparison after the test is exact.
std::optional<std::string> deviceRoot() {
    const char *root = std::getenv("DEVICE_ROOT");
    return root ? std::optional<std::string>(root) : std::nullopt;
}

int gResets = 0;
void countReset() { ++gResets; }
// The constant's initialiser registers the function before the tests run; each resetAll then adds
// one to gResets.
const bool kRegistered = testing_support::seams::registerReset("device-environment-test", &countReset);

struct ClockCase {
    const char *name;
    ClockMode mode;
    bool isVirtual;
    bool autoAdvance;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
// bytes.
void PrintTo(const ClockCase &c, std::ostream *out) { *out << c.name; }

class DeviceEnvironmentClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(DeviceEnvironmentClockTest, SetsUpTheRootAndClockAndPutsThemBack) {
    const auto before = deviceRoot();
    // Outlives the environment, so the folder's removal can be checked afterwards.
    std::string root;
    {
        DeviceEnvironment env(GetParam().mode, platform::Date{700000000});
        root = env.root().path();
        EXPECT_EQ(deviceRoot(), root);
        EXPECT_TRUE(std::filesystem::exists(env.root().hostPath("/var/mobile")));
        EXPECT_EQ(platform::Clock::isVirtual(), GetParam().isVirtual);
        EXPECT_EQ(platform::Clock::autoAdvance(), GetParam().autoAdvance);
        if (GetParam().isVirtual) {
            EXPECT_EQ(platform::Clock::now().secondsSinceReferenceDate, 700000000.0);
            // The clock scope sets this only when DEVICE_CLOCK is unset or empty, so the test must
            // start without one. Comparing with a std::string compares the text, not the pointers.
            EXPECT_EQ(std::getenv("DEVICE_CLOCK"), root + "/.device-clock");
        }
    }
    EXPECT_EQ(deviceRoot(), before);
    EXPECT_FALSE(platform::Clock::isVirtual());
    EXPECT_FALSE(platform::Clock::autoAdvance());
    EXPECT_EQ(std::getenv("DEVICE_CLOCK"), nullptr);
    // Holds only when KEEP_DEVICE_ROOT is unset or empty, since a kept root stays on disk.
    EXPECT_FALSE(std::filesystem::exists(root));
}

// The last argument ends each test's name with the case's name, which therefore has to be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Modes, DeviceEnvironmentClockTest,
                         ::testing::Values(ClockCase{"Virtual", ClockMode::Virtual, true, false},
                                           ClockCase{"VirtualAuto", ClockMode::VirtualAuto, true, true},
                                           ClockCase{"Real", ClockMode::Real, false, false}),
                         [](const auto &testCase) { return std::string(testCase.param.name); });

TEST(DeviceEnvironmentTest, EndingRunsQueuedWorkAndResetsEverySeam) {
    ASSERT_TRUE(kRegistered);
    // Compared as a difference, because every other environment that ends in this process also
    // raises the counter.
    const int resets = gResets;
    // Declared outside the block because the queued closures may write to them while the
    // environment is being destroyed.
    int mainRan = 0;
    bool workerRan = false;
    {
        DeviceEnvironment env;
        platform::Queue::serial("environment-test")->async([&] {
            workerRan = true;
            // Queued from the worker, so ending must first let the serial queue finish and then
            // serve the main queue; mainRan is 1 only if both happen.
            platform::Queue::main()->async([&] { ++mainRan; });
        });
        // Resets belong to the end of the environment, not to its start.
        EXPECT_EQ(gResets, resets);
    }
    EXPECT_TRUE(workerRan);
    EXPECT_EQ(mainRan, 1);
    EXPECT_EQ(gResets, resets + 1);
}

// Work that waits for the main queue when the test ends is served, not left waiting for ever.
TEST(DeviceEnvironmentTest, EndingServesTheMainQueueForWorkThatWaitsOnIt) {
    bool ran = false;
    {
        DeviceEnvironment env(ClockMode::Real);
        platform::Queue::serial("environment-test")->async([&] {
            // The worker blocks here until the main thread runs the inner block. The test body
            // must be on the main thread, since runUntilIdle only settles the clock when called
            // from another.
            platform::Queue::main()->sync([&] { ran = true; });
        });
    }
    EXPECT_TRUE(ran);
}

TEST(DeviceEnvironmentTest, CapturesTheLog) {
    DeviceEnvironment env;
    platform::log::toSystemLog(platform::log::Level::Notice, "environment-test", "one line");
    // The environment's capture is in place from construction, and contains looks for the fragment
    // inside each record's text.
    EXPECT_TRUE(env.log().contains("one line"));
}

} // namespace
