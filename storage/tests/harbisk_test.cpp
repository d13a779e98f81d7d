// Harbisk in process: the rounding, how each request's counters become metrics, which steps run in
// which device state, what a failure leaves out, and an unlock arriving at each step in turn.
#include "fixture.h"

#include <Harbisk/fsinfo_steps.h>
#include <Harbisk/gatherer.h>

#include <Tallyhold/analytics_store.h>
#include <Tessivo/device_property.h>
#include <datavolume/testing.h>

#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/testing.h>
#include <xpc/activity.h>
#include <xpc/notify.h>

#include <thread>

namespace {

using namespace Harbisk;
using platform::Value;
namespace notify = platform::xpc::notify;

// The request types in the order the scan is expected to make them. The unlock test holds each in
// turn and expects only the metrics of the entries before it, so a change of order in the scan
// must be made here too. Request 1 is not listed because it feeds the volume metrics.
constexpr uint32_t kStepOrder[] = {2, 3, 11, 4, 8, 9, 12, 7, 5, 6, 10};

// The metric names each request gives.
std::vector<std::string> namesOf(uint32_t type) {
    std::vector<std::string> out;
    // The names come from the step table itself, so a renamed metric changes both sides of a
    // comparison; EveryKeyGetsItsBins is where names are spelled out.
    for (const auto &step : histogramSteps()) {
        if (step.type != type)
            continue;
        for (const auto &c : step.counters)
            out.push_back(c.name);
        // Report bins are numbered from 1: a step with six bins gives "ExtentsCount1" to
        // "ExtentsCount6".
        for (size_t i = 0; i < step.bins.size(); ++i)
            out.push_back(std::string(step.histogram) + std::to_string(i + 1));
    }
    return out;
}

// The metrics that belong to no histogram step. With the 85 that the steps give, they make up the
// 90 of a full scan.
const std::vector<std::string> kVolumeNames = {"FilesCount", "DirectoriesCount", "MetadataMB", "TotalSize",
                                               "TotalFreeSize"};

// Runs the gatherer inside the test process, on figures and notification states that the test sets
// beforehand.
class HarbiskTest : public storage_test::StorageTest {
protected:
    ~HarbiskTest() override {
        if (token_)
            (void)notify::cancel(token_);
    }
    // Figures where request i's bin b holds b + 1 (request 1: five blocks of 256 each), request
    // `held` blocks and request `failing` answers EIO.
    void writeFigures(uint32_t held = 0, uint32_t failing = 0) {
        Value fsinfo = Value::dictionary();
        for (uint32_t type = 1; type <= 12; ++type) {
            Value counters = Value::array();
            for (int bin = 0; bin < 51; ++bin)
                counters.append(type == 1 ? (bin < 5 ? 256 : 0) : bin + 1);
            // Types start at 1, so the default 0 holds or fails nothing. If one type is both held
            // and failing, the error wins because it is assigned last.
            if (type == held)
                counters = Value::dictionary({{"block", true}});
            if (type == failing)
                counters = Value::dictionary({{"errno", EIO}});
            fsinfo.set(std::to_string(type), counters);
        }
        ASSERT_TRUE(datavolume::testkit::writeFigures(Value::dictionary({{"blockSize", 4096},
                                                                         {"totalBlocks", 3000000},
                                                                         {"freeBlocks", 1000000},
                                                                         {"availableBlocks", 900000},
                                                                         {"files", 123456},
                                                                         {"folders", 7890},
                                                                         {"fsinfo", fsinfo}}))
                        .ok());
    }
    void setState(const std::string &name, uint64_t state) {
        int token = 0;
        // Setting a state takes a registered token, so one is made just for this call. The tests
        // count on the state outlasting the token's cancellation.
        ASSERT_EQ(notify::registerDispatch(name, &token, platform::Queue::global(), [](int) {}),
                  notify::NOTIFY_STATUS_OK);
        // The state is set before the post, so that whoever the post wakes reads the new value.
        ASSERT_EQ(notify::setState(token, state), notify::NOTIFY_STATUS_OK);
        ASSERT_EQ(notify::post(name), notify::NOTIFY_STATUS_OK);
        (void)notify::cancel(token);
    }
    void lock() { setState(kLockStateNotification, 1); }
    // Without the prefix, sorted.
    static std::vector<std::string> names(const Metrics &metrics) {
        std::vector<std::string> out;
        for (const auto &[key, value] : metrics)
            out.push_back(key.substr(std::string(kMetricPrefix).size()));
        return out;
    }
    static std::vector<std::string> expected(std::vector<uint32_t> types, bool volume = true) {
        std::vector<std::string> out = volume ? kVolumeNames : std::vector<std::string>{};
        for (uint32_t type : types)
            for (auto &n : namesOf(type))
                out.push_back(n);
        // Sorted to match names(), so an equal result shows which steps gave metrics, not the
        // order in which they ran.
        std::sort(out.begin(), out.end());
        return out;
    }

    int token_ = 0;
};

TEST_F(HarbiskTest, RoundingToSignificantDigits) {
    struct Row {
        uint64_t x;
        int n;
        int64_t rounded;
    };
    // The rows cover a half going up (12500 to 13000), a carry into a new digit (999 to 1000),
    // fewer digits than asked for (99 stays) and a result beyond 32 bits. An eleven-digit value is
    // still rounded, while the twelve-digit one is expected to give 0.
    const Row rows[] = {{12345, 2, 12000},
                        {12500, 2, 13000},
                        {99, 3, 99},
                        {123, 3, 123},
                        {0, 2, 0},
                        {999, 2, 1000},
                        {1, 1, 1},
                        {15, 1, 20},
                        {4294967295, 2, 4300000000},
                        {123456789012, 2, 0},
                        {12345678901, 2, 12000000000}};
    for (const auto &r : rows)
        EXPECT_EQ(roundToSignificantDigits(r.x, r.n), r.rounded) << r.x << " to " << r.n;
}

TEST_F(HarbiskTest, EveryKeyGetsItsBins) {
    // One record serves as the answer for every step below, whatever request the step belongs to,
    // so each sum depends only on the counters and the step's bins.
    datavolume::FSInfoRecord answer = datavolume::fsinfoRequest(4);
    for (size_t bin = 0; bin < datavolume::kFSInfoCounters; ++bin)
        datavolume::setFSInfoCounter(answer, bin, static_cast<uint32_t>(bin + 1));
    // The report bins of the metric table, summed by hand with bin b holding b + 1.
    const std::vector<std::pair<std::string, std::vector<int64_t>>> table = {
        {"ExtentsCount", {1, 2, 3, 4, 5, 888}},
        {"NameSize", {3, 7, 11, 15, 19, 1271}},
        {"XattrSize", {1, 2, 3, 4, 5, 6, 7, 8, 867}},
        {"SymLinkSize", {10, 5, 6, 7, 875}},
        {"Valence", {1, 2, 3, 4, 5, 6, 7, 8, 9, 858}},
        {"ExtentsSize", {91, 29, 51, 60, 204, 468}},
        {"FileSize", {1, 2, 3, 9, 6, 7, 8, 9, 10, 11, 12, 13, 45, 35, 732}},
        {"FreeExtentSize", {1, 2, 3, 4, 5, 6, 7, 17, 21, 12, 27, 31, 17, 37, 713}},
    };
    Metrics metrics;
    for (const auto &step : histogramSteps())
        takeStep(step, answer, metrics);
    // Because bin b holds b + 1, a sum shows which bins went into it. ExtentsCount6 is 6 + 7 + ...
    // + 42 = 888, so it takes bins 5 to 41; NameSize6 is 11 + 12 + ... + 51 = 1271, so it runs on
    // to bin 50.
    for (const auto &[name, sums] : table)
        for (size_t i = 0; i < sums.size(); ++i)
            EXPECT_EQ(metrics[metricKey(name + std::to_string(i + 1))], sums[i]) << name << i + 1;
    // Counters as they are, or rounded to two digits.
    EXPECT_EQ(metrics[metricKey("PercentFreeExtents")], 1);
    EXPECT_EQ(metrics[metricKey("PercentFreeAttributes")], 4);
    EXPECT_EQ(metrics[metricKey("FilesClass6")], 6);
    // The largest 32-bit counter rounds up to a value that no longer fits in 32 bits, so the
    // metric has to be wider than the counter. Taking the first step again adds no new key, which
    // keeps the count below at 85.
    datavolume::setFSInfoCounter(answer, 0, 4294967295u);
    takeStep(histogramSteps()[0], answer, metrics);
    EXPECT_EQ(metrics[metricKey("dataExtents")], 4300000000);
    EXPECT_EQ(metrics.size(), 85u); // every histogram and counter metric: all but the five volume ones
}

TEST_F(HarbiskTest, LockedEveryStepRuns) {
    writeFigures();
    lock();
    Metrics metrics = Gatherer().gather();
    EXPECT_EQ(metrics.size(), 90u);
    EXPECT_EQ(names(metrics), expected({2, 3, 11, 4, 8, 9, 12, 7, 5, 6, 10}));
    // Three significant digits are kept: 123456 becomes 123000, while 7890 has only three and
    // stays.
    EXPECT_EQ(metrics[metricKey("FilesCount")], 123000);
    EXPECT_EQ(metrics[metricKey("DirectoriesCount")], 7890);
    EXPECT_EQ(metrics[metricKey("MetadataMB")], 5); // 5 × 256 blocks of 4 KiB
    // In whole MiB, with the fraction dropped: 3000000 blocks of 4096 bytes are 11718.75 MiB, and
    // the 1000000 free ones are 3906.25 MiB.
    EXPECT_EQ(metrics[metricKey("TotalSize")], 11718);
    EXPECT_EQ(metrics[metricKey("TotalFreeSize")], 3906);
}

TEST_F(HarbiskTest, WhatRunsByStateAndWhatFailuresLeaveOut) {
    // Each row puts the device in one state and lists the requests whose metrics must still
    // appear. The volume metrics are expected in every row, even when no histogram step runs.
    struct Row {
        const char *name;
        std::function<void()> arrange;
        std::vector<uint32_t> steps;
        bool volume;
    };
    const Row rows[] = {
        {"unlocked at start", [this] { writeFigures(); }, {}, true},
        {"a failed registration",
         [this] {
             // The failure is switched on last, since lock() needs a working registration of its
             // own.
             writeFigures();
             lock();
             notify::setRegistrationsFail(true);
         },
         {},
         true},
        {"a failed request",
         [this] {
             // Only request 9's metrics go missing; the requests after it, from 12 on, still run.
             writeFigures(0, 9);
             lock();
         },
         {2, 3, 11, 4, 8, 12, 7, 5, 6, 10},
         true},
        {"the set-top product follows its background state",
         [this] {
             writeFigures();
             root().writeFile(Tessivo::kDevicePropertiesPath,
                              "<plist><dict><key>DeviceClass</key><string>Lumbrel</string></dict></plist>");
             setState(kBackgroundStateNotification, 1); // in the background; the lock state says unlocked
         },
         {2, 3, 11, 4, 8, 9, 12, 7, 5, 6, 10},
         true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        r.arrange();
        EXPECT_EQ(names(Gatherer().gather()), expected(r.steps, r.volume));
        // Registrations must work again before the states are reset, because setState() registers
        // a token.
        notify::setRegistrationsFail(false);
        setState(kLockStateNotification, 0);
        setState(kBackgroundStateNotification, 0);
        (void)platform::files::removeItem(Tessivo::kDevicePropertiesPath);
    }
}

TEST_F(HarbiskTest, AFailedVolumeQueryOrBlocksRequestLeavesItsMetricsOut) {
    // The device is not locked, so only volume metrics are possible, and the failed request 1
    // takes MetadataMB, TotalSize and TotalFreeSize with it.
    writeFigures(0, 1);
    EXPECT_EQ(names(Gatherer().gather()), (std::vector<std::string>{"DirectoriesCount", "FilesCount"}));
    // Without figures the counts come from a walk of the volume: its failure leaves all five out.
    platform::files::testkit::failOperation(platform::files::testkit::FileOperation::Open, "/private/var",
                                            EIO);
    ASSERT_TRUE(datavolume::testkit::removeFigures().ok());
    EXPECT_TRUE(Gatherer().gather().empty());
}

TEST_F(HarbiskTest, AnUnlockAtEachStepKeepsWhatCameBefore) {
    for (size_t k = 0; k < std::size(kStepOrder); ++k) {
        SCOPED_TRACE("held step " + std::to_string(k + 1) + ", request " + std::to_string(kStepOrder[k]));
        writeFigures(kStepOrder[k]);
        lock();
        Metrics metrics;
        // gather() blocks inside the held request, so it needs its own thread while this one sends
        // the unlock.
        std::thread run([&] { metrics = Gatherer().gather(); });
        // Without this wait the unlock could arrive before the scan reaches the held request, and
        // fewer metrics would come back.
        ASSERT_TRUE(datavolume::testkit::waitForHeldRequests(1));
        setState(kLockStateNotification, 0);
        run.join();
        // The metrics are read only after the join, as the other thread writes them. With k = 3
        // request 4 is held, and the metrics of 2, 3 and 11 remain beside the volume ones.
        EXPECT_EQ(names(metrics), expected(std::vector<uint32_t>(kStepOrder, kStepOrder + k)));
        EXPECT_TRUE(env_.log().contains("SIGUSR1 received by TID("));
        // Cleared so that the next round cannot pass on this round's signal line.
        env_.log().clear();
    }
}

TEST_F(HarbiskTest, TheActivityReportsOnlyWhenItRuns) {
    writeFigures();
    lock();
    platform::xpc::Activities::registerActivity(
        kActivityName,
        Value::dictionary(
            {{platform::xpc::XPC_ACTIVITY_INTERVAL, 86400}, {platform::xpc::XPC_ACTIVITY_REPEATING, true}}),
        platform::Queue::serial("test.harbisk"), runActivity);
    auto store = Tallyhold::AnalyticsStore::open();
    ASSERT_TRUE(store.ok());
    auto rows = [&] {
        // The empty block waits behind the work already queued on "test.harbisk", so a handler
        // queued earlier has finished before the rows are counted.
        platform::Queue::serial("test.harbisk")->sync([] {});
        auto found = store->scalarRows(kMetricPrefix, store->currentDay(), store->currentDay());
        return found.ok() ? found->size() : size_t{0};
    };
    EXPECT_EQ(rows(), 0u); // the check-in reports nothing
    ASSERT_TRUE(platform::xpc::Activities::fire(kActivityName));
    size_t reported = 0;
    // The report lands some time after fire() returns, so the rows are polled. The limit turns a
    // report that never comes into a failed check instead of a hang.
    for (int i = 0; i < 2000000 && (reported = rows()) < 90; ++i)
        std::this_thread::yield();
    EXPECT_EQ(reported, 90u);
    auto found = store->scalarRows(metricKey("ExtentsCount6"), store->currentDay(), store->currentDay());
    ASSERT_TRUE(found.ok() && found->size() == 1);
    // The same sum as in the bin table, now followed from the figures through the activity into
    // the store.
    EXPECT_EQ(found->front().value, 888);
    platform::xpc::Activities::unregisterActivity(kActivityName);
}

} // namespace
