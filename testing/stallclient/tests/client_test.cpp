// The client side of the check-in: the memory it offers, its words as its run loop turns, the
// keep-alive while turning, stop and exit.
#include <StallClient/client.h>

#include <xpc/listener.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>

#include <dispatch/run_loop.h>
#include <foundation/clock.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

class StallClientTest : public ::testing::Test {
protected:
    // With the virtual clock the keep-alive interval passes only through the advances below, not
    // through real waiting.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual, platform::Date{800000000}};
};

TEST_F(StallClientTest, ChecksInWithItsMemoryAndKeepsItsWordsWithTheRunLoop) {
    // Guards both vectors, which the handlers fill while the test's thread reads them.
    std::mutex mutex;
    std::vector<platform::xpc::Message> received;
    // Holds a reference to each accepted connection until the test ends.
    std::vector<platform::xpc::ConnectionRef> peers;
    auto listener =
        platform::xpc::Listener::create("com.corvane.stallmond", platform::Queue::serial("listener"));
    ASSERT_TRUE(listener.ok());
    (*listener)->setEventHandler([&](const platform::xpc::ListenerEvent &event) {
        if (!event.connection)
            return;
        std::lock_guard lock(mutex);
        peers.push_back(event.connection);
        event.connection->setEventHandler([&](const platform::xpc::Event &e) {
            if (const auto *m = e.message()) {
                std::lock_guard inner(mutex);
                received.push_back(*m);
            }
        });
        event.connection->resume();
    });
    (*listener)->resume();
    auto client = stallclient::StallClient::start("Tester");
    ASSERT_TRUE(client.ok()) << client.error().description();
    auto count = [&] {
        std::lock_guard lock(mutex);
        return received.size();
    };
    // Delivery takes real time on another queue, so this polls without moving the clock.
    ASSERT_TRUE(testing_support::eventually([&] { return count() >= 1; }));
    {
        std::lock_guard lock(mutex);
        const auto &first = received[0];
        EXPECT_EQ(first.value()["command"].asInt64(), 1);
        EXPECT_EQ(first.value()["name"].textOr(), "Tester");
        auto memory = first.sharedMemory("shmem");
        ASSERT_TRUE(memory);
        // Asks for three words (24 bytes) and expects the mapping to cover the whole page.
        EXPECT_GE(memory->map(24).size(), 4096u);
    }
    // A timer keeps the loop turning: word 0 follows the clock, a keep-alive goes out each 0.5 s.
    platform::RunLoopTimer tick(std::chrono::milliseconds(100), std::chrono::milliseconds(100),
                                [](platform::RunLoopTimer &) {});
    platform::RunLoop::main().addTimer(tick, platform::RunLoop::kCommonModes);
    // Twelve steps of 100 ms make 1.2 s, so the 0.5 s interval elapses twice. Each turn has a zero
    // time limit and returns without waiting.
    for (int i = 0; i < 12; ++i) {
        platform::Clock::advance(std::chrono::milliseconds(100));
        platform::RunLoop::main().runInMode(platform::RunLoop::kDefaultMode, platform::Duration::zero(),
                                            false);
    }
    // Allows a lag of 2400000 ticks, 0.1 s at 24 MHz or one step. Adding on the left avoids an
    // unsigned subtraction that could wrap.
    EXPECT_GE((*client)->word(0) + 2400000, platform::Clock::absoluteTime());
    EXPECT_GT((*client)->word(2), 0u);
    // The first check-in plus two keep-alives.
    ASSERT_TRUE(testing_support::eventually([&] { return count() >= 3; }));
    (*client)->stop();
    // The clock stands still here, with about 0.2 s gone since the last keep-alive, so none falls
    // due and the stop message stays last.
    ASSERT_TRUE(testing_support::eventually([&] {
        std::lock_guard lock(mutex);
        return !received.empty() && received.back().value()["command"].asInt64() == 2;
    }));
    (*client)->exiting();
    EXPECT_EQ((*client)->word(0), ~uint64_t{0});
    // The timer is a local while the main run loop outlives this test, so it is withdrawn before
    // returning.
    tick.invalidate();
}

} // namespace
