// Clients checking in and going away from many threads while hangs are captured: the table stays
// within its capacity, no free entry stays listed, and the mappings kept are those of the entries
// that hold one.
#include "fixture.h"

#include <thread>

namespace stallmond_tests {

namespace {

TEST_F(DaemonTest, ManyClientsCheckingInAndLeavingDuringHangsKeepTheTableSound) {
    enable();
    auto d = start();
    d->startCaptureThread();
    constexpr int kClients = 20, kRounds = 50;
    std::vector<std::unique_ptr<FakeClient>> clients;
    for (int c = 0; c < kClients; ++c)
        clients.push_back(std::make_unique<FakeClient>(8000 + c, "client" + std::to_string(c % 12)));
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c)
        threads.emplace_back([&, c] {
            auto &client = *clients[static_cast<size_t>(c)];
            for (int round = 0; round < kRounds; ++round) {
                client.set(platform::Clock::absoluteTime() - 24000000); // a second behind: hung
                d->appStateChanged(foreground(client.pid));
                d->handleMessage(client.pid, client.checkIn());
                if (round % 3 == 0)
                    d->clientDisconnected(client.pid);
                else if (round % 3 == 1)
                    d->appStateChanged(foreground(client.pid, 4));
            }
        });
    std::thread checker([&] {
        while (!done) {
            d->checkForHangs();
            d->settings.reportsOk = 4; // keep detecting
            std::this_thread::yield();
        }
    });
    for (auto &t : threads)
        t.join();
    done = true;
    checker.join();
    // Let a capture under way finish its rounds.
    runCapture(*d);
    EXPECT_LE(d->used(), stallmond::kCapacity);
    for (size_t index : d->watchedList())
        EXPECT_NE(d->entry(index).pid, -1) << index;
    size_t mapped = 0;
    for (size_t i = 0; i < d->used(); ++i)
        mapped += d->entry(i).sharedMemory ? 1 : 0;
    EXPECT_EQ(d->liveMappings(), mapped);
}

} // namespace

} // namespace stallmond_tests
