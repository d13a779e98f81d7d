// The wrist summary: how a progress observer's state becomes the record, and when it is published.
#include "fixture.h"

#include <concordeld/cuffet_sync_state.h>

#include <atomic>

namespace concordeld_tests {
namespace {

// Checks first how an observer state and a total are turned into a record, then the observer that
// publishes such records. There a report runs on the observer's queue, becomes a property list and
// reaches the callback only if it differs from the last one published. The device sync state comes
// from a provider, so the test can change it between reports.
TEST(CuffetSyncState, TheObserverStateAndTotalBecomeStateAndPercent) {
    struct Case {
        int64_t observerState;
        double total;
        uint64_t state;
        int64_t percent;
    };
    // Halves round away from zero: 0.375 gives 37.5 and so 38, 0.125 gives 12.5 and so 13. State 4
    // gives 100 whatever the total is. States outside 1 to 4 become 0 but keep their percentage.
    for (const Case &c : std::vector<Case>{{4, 0.2, 3, 100},
                                           {3, 0.375, 2, 38},
                                           {2, 0.125, 2, 13},
                                           {1, 0, 1, 0},
                                           {0, 0.5, 0, 50},
                                           {7, 0.5, 0, 50},
                                           {-1, 0, 0, 0}}) {
        auto record = CNYCuffetSyncState::derive(c.observerState, c.total, "maps");
        EXPECT_EQ(record.syncProgressState(), c.state) << c.observerState;
        EXPECT_EQ(record.globalProgress(), c.percent) << c.observerState << " " << c.total;
        EXPECT_EQ(record.version(), 1u);
    }
    const Value plist = CNYCuffetSyncState(std::nullopt, 38, 2).plistRepresentation();
    EXPECT_EQ(plist, Value::dictionary({{"version", Value::unsignedInteger(1)},
                                        {"syncProgressState", Value::unsignedInteger(2)},
                                        {"globalProgress", 38}}));
    EXPECT_EQ(CNYCuffetSyncState(plist), CNYCuffetSyncState(std::nullopt, 38, 2));
    EXPECT_NE(CNYCuffetSyncState("a", 38, 2), CNYCuffetSyncState(std::nullopt, 38, 2));
}

using CuffetSyncStateObserverTest = DaemonPartsTest;

TEST_F(CuffetSyncStateObserverTest, EqualReportsPublishOnceAndAnUnknownDeviceStateDropsAllButComplete) {
    std::atomic<uint64_t> deviceState{1};
    std::vector<Value> published;
    auto observer =
        CNDCuffetSyncStateObserver::make({[&] { return std::optional<uint64_t>(deviceState.load()); },
                                          [&](const Value &plist) { published.push_back(plist); }, false});
    auto update = [&](int64_t state, double total, std::optional<std::string> label) {
        // The update runs on the observer's queue, and sync returns only after it, so the
        // published list can be read here without a lock.
        observer->queue()->sync([&] { observer->update(state, total, label); });
    };
    update(3, 0.25, "maps");
    update(3, 0.25, "maps");
    update(3, 0.254, "maps"); // 25 again
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["activityLabel"], Value("maps"));
    update(3, 0.5, std::nullopt);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_FALSE(published[1].contains("activityLabel"));

    // With device state 4 the next report is dropped although both its total and its label are
    // new.
    deviceState = 4;
    update(3, 0.75, "photos");
    EXPECT_EQ(published.size(), 2u);
    EXPECT_EQ(logged("Asked to update progress while device sync state is unknown.  Ignoring.", 3), 1u);
    // Observer state 4 gets through all the same, and publishes 100 in spite of the total of 0.75.
    update(4, 0.75, std::nullopt);
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[2]["globalProgress"], Value(100));
}

} // namespace
} // namespace concordeld_tests
