// Hand-overs before a wait: due at the first wait of the thread that opened them, once, outer ones
// with inner ones, and never on another thread.
#include <foundation/before_waiting.h>
#include <foundation/clock.h>
#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::BeforeWaiting;
using platform::Clock;
using platform::ClockCondition;

class BeforeWaitingTest : public testing_support::VirtualClockFixture {};

TEST_F(BeforeWaitingTest, FirstWaitHandsOverOnceInnerAndOuterAlike) {
    std::vector<std::string> handed;
    {
        BeforeWaiting outer([&] { handed.push_back("outer"); });
        std::mutex m;
        ClockCondition condition;
        {
            BeforeWaiting inner([&] { handed.push_back("inner"); });
            // Another thread's wait is not this thread's: nothing is due.
            std::thread([] { Clock::sleepFor(0s); }).join();
            EXPECT_TRUE(handed.empty());
            std::unique_lock lock(m);
            EXPECT_FALSE(condition.waitUntil(lock, Clock::monotonic()));
            EXPECT_TRUE(inner.handedOver());
            EXPECT_TRUE(outer.handedOver());
            Clock::sleepFor(0s);
        }
        BeforeWaiting later([&] { handed.push_back("later"); });
        EXPECT_FALSE(later.handedOver());
        Clock::sleepFor(0s);
        EXPECT_TRUE(later.handedOver());
    }
    EXPECT_EQ(handed, (std::vector<std::string>{"inner", "outer", "later"}));
    BeforeWaiting::notice(); // none open: nothing to do
}
