// Dispatch benchmark: throughput of empty blocks (1,000,000 through one serial queue; 8 producers
// onto the default global queue), post-to-run latency (p50, p99) and sync round trips onto an idle
// serial queue, each against the hand-written baseline queue in the same run.
#include "baseline_queue.h"

#include <dispatch/queue.h>
#include <dispatch/semaphore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
constexpr int kBlocks = 1'000'000;
constexpr int kProducers = 8;
constexpr int kLatencySamples = 20'000;
constexpr int kSyncs = 200'000;
// Each throughput figure is the best of this many runs.
constexpr int kRuns = 5;

double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// ---- Throughput ----

template <typename Post> double timeSerial(Post post, platform::Semaphore &done) {
    const auto start = Steady::now();
    for (int i = 0; i < kBlocks - 1; ++i)
        post([] {});
    post([&done] { done.signal(); });
    done.wait();
    return secondsSince(start);
}

template <typename Post> double timeProducers(Post post) {
    std::atomic<int> remaining{kBlocks};
    platform::Semaphore done;
    const auto start = Steady::now();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < kBlocks / kProducers; ++i)
                post([&] {
                    if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
                        done.signal();
                });
        });
    for (auto &t : producers)
        t.join();
    done.wait();
    return secondsSince(start);
}

// ---- Latency ----

template <typename Post> std::pair<double, double> latency(Post post) {
    std::vector<double> samples;
    samples.reserve(kLatencySamples);
    platform::Semaphore ran;
    for (int i = 0; i < kLatencySamples; ++i) {
        const auto posted = Steady::now();
        Steady::time_point started;
        post([&] {
            started = Steady::now();
            ran.signal();
        });
        ran.wait();
        samples.push_back(std::chrono::duration<double, std::micro>(started - posted).count());
    }
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// ---- Sync round trips ----

template <typename Sync> double timeSyncs(Sync sync) {
    int counter = 0;
    const auto start = Steady::now();
    for (int i = 0; i < kSyncs; ++i)
        sync([&counter] { ++counter; });
    const double seconds = secondsSince(start);
    if (counter != kSyncs)
        std::abort();
    return seconds;
}

} // namespace

int main() {
    const int workers = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));

    // Runs alternate between ours and the baseline so that a burst of load on a shared machine
    // does not land on one side only; each figure is the best of its runs.
    double oursSerial = 1e9, baseSerial = 1e9, oursWide = 1e9, baseWide = 1e9;
    auto serial = platform::Queue::serial("bench.serial");
    for (int run = 0; run < kRuns; ++run) {
        {
            platform::Semaphore done;
            oursSerial = std::min(oursSerial,
                                  timeSerial([&](platform::Block b) { serial->async(std::move(b)); }, done));
        }
        {
            // Serial queue vs one baseline thread (a serial queue's guarantee).
            bench::BaselineQueue base(1);
            platform::Semaphore done;
            baseSerial = std::min(
                baseSerial, timeSerial([&](std::function<void()> f) { base.post(std::move(f)); }, done));
        }
        // Eight producers onto the default queue vs a baseline pool as wide as ours may grow.
        oursWide = std::min(oursWide, timeProducers([&](platform::Block b) {
                                platform::Queue::global()->async(std::move(b));
                            }));
        {
            bench::BaselineQueue base(workers);
            baseWide =
                std::min(baseWide, timeProducers([&](std::function<void()> f) { base.post(std::move(f)); }));
        }
    }

    auto [oursP50, oursP99] =
        latency([](platform::Block b) { platform::Queue::global()->async(std::move(b)); });
    std::pair<double, double> basePercentiles;
    {
        bench::BaselineQueue base(workers);
        basePercentiles = latency([&](std::function<void()> f) { base.post(std::move(f)); });
    }
    auto [baseP50, baseP99] = basePercentiles;

    // Sync onto an idle serial queue vs posting to one baseline thread and waiting for it.
    double oursSync = 1e9, baseSync = 1e9;
    {
        auto syncQueue = platform::Queue::serial("bench.sync");
        bench::BaselineQueue base(1);
        for (int run = 0; run < kRuns; ++run) {
            oursSync =
                std::min(oursSync, timeSyncs([&](platform::Block b) { syncQueue->sync(std::move(b)); }));
            baseSync =
                std::min(baseSync, timeSyncs([&](const std::function<void()> &f) { base.postAndWait(f); }));
        }
    }

    const double throughputRatio = (baseSerial + baseWide) / (oursSerial + oursWide);
    std::printf(
        "bench dispatch_throughput: ratio %.2f (serial %.0f vs %.0f blocks/s, 8 producers %.0f vs %.0f "
        "blocks/s, ours vs baseline)\n",
        throughputRatio, kBlocks / oursSerial, kBlocks / baseSerial, kBlocks / oursWide, kBlocks / baseWide);
    std::printf(
        "bench dispatch_latency: ratio %.2f (p50 %.1f vs %.1f us, p99 %.1f vs %.1f us, ours vs baseline)\n",
        baseP50 / oursP50, oursP50, baseP50, oursP99, baseP99);
    std::printf(
        "bench dispatch_sync: ratio %.2f (%.0f vs %.0f round trips/s onto an idle serial queue, ours vs "
        "baseline)\n",
        baseSync / oursSync, kSyncs / oursSync, kSyncs / baseSync);
    return 0;
}
