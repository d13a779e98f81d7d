// The session's measurements: bins and durations through the milestone file, delivery statistics
// diffed over a session, and the power-log events.
#include "fixture.h"

#include <concordeld/metrics.h>

#include <Tellis/delivery_stats.h>

#include <foundation/files.h>

#include <map>

namespace concordeld_tests {
namespace {

// Collects what the metrics classes send out. The functions from make() capture this object by
// pointer, so it has to outlive every logger or observer given them. make() may be called again,
// as after a simulated restart, and the new functions write into the same containers.
struct Sinks {
    std::mutex mutex;
    std::map<std::string, int64_t> scalars;
    std::vector<std::pair<std::string, Value::Dictionary>> events;
    std::vector<Value> statistics; // answers of the statistics requests, in order
    // Counts requests and also picks the next answer. It goes on rising past the end of
    // `statistics`, so a test can detect an extra request.
    size_t asked = 0;
    CNDMetricsSinks make() {
        CNDMetricsSinks sinks;
        sinks.setScalar = [this](const std::string &key, int64_t value) {
            std::lock_guard lock(mutex);
            // A later value for the same key replaces the earlier one; nothing is summed.
            scalars[key] = value;
        };
        sinks.powerLog = [this](const std::string &event, const Value::Dictionary &payload) {
            std::lock_guard lock(mutex);
            events.emplace_back(event, payload);
        };
        sinks.deliveryStatistics = [this](platform::QueueRef queue,
                                          std::function<void(const Value &)> reply) {
            Value answer;
            {
                std::lock_guard lock(mutex);
                // Requests beyond the prepared answers get an empty dictionary. The answer is
                // copied under the lock and delivered after it is released, because handling a
                // reply can lead to setScalar, which takes the same mutex.
                answer = asked < statistics.size() ? statistics[asked] : Value::dictionary();
                ++asked;
            }
            // The reply is sent through the queue the requester named, not from inside the
            // request. Both captures are copies, as the locals are gone by the time the block
            // runs.
            queue->async([reply, answer] { reply(answer); });
        };
        // Functions that do nothing, so that a call to either of these sinks has a target.
        sinks.initialSyncStarted = [] {};
        sinks.initialSyncCompleted = [](bool) {};
        return sinks;
    }
};

class MetricsTest : public DaemonPartsTest {
protected:
    // Nothing serves this name in these tests. The activity is not run; it is just the subject of
    // reports that the tests make by hand.
    std::shared_ptr<CNDActivity> activity(const std::string &label) {
        return CNDActivity::make({label, "test.sync." + label, std::nullopt, std::nullopt},
                                 platform::Queue::serial("metrics-test"));
    }
    Sinks sinks_;
};

TEST_F(MetricsTest, DurationsFallInTheirBins) {
    const auto &activityBins = CNDSchedulerTallyholdLogger::kActivityBins;
    // A bin includes its lower bound and excludes its upper one: 299.9 is still in "120-300",
    // while exactly 300 is already in ">300". Zero belongs to the first bin.
    for (const auto &[seconds, name] : std::vector<std::pair<double, std::string>>{
             {1.5, "<2"}, {7, "5-10"}, {299.9, "120-300"}, {300, ">300"}, {0, "<2"}})
        EXPECT_EQ(CNDSchedulerTallyholdLogger::binNameForDuration(seconds, activityBins), name) << seconds;
    EXPECT_EQ(
        CNDSchedulerTallyholdLogger::binNameForDuration(4000, CNDSchedulerTallyholdLogger::kSessionBins),
        "3600-7200");
}

TEST_F(MetricsTest, ASessionAndItsActivitiesReportTheirTimesAndTheFileEndsWithTheSession) {
    auto scheduler = makeScheduler();
    const std::string file = std::string(kStorage) + "/tallyholdLogger.dat";
    auto logger = std::make_shared<CNDSchedulerTallyholdLogger>(file, sinks_.make());
    auto maps = activity("maps");
    logger->schedulerDidStartSession(*scheduler, 1, false);
    logger->schedulerDidStartActivity(*scheduler, *maps);
    // Sending takes 2.5 s, which is expected as 3 in whole seconds. The further 4.5 s make the
    // activity's full time 7 s, in bin "5-10".
    platform::Clock::advance(platform::seconds(2.5));
    logger->schedulerActivityDidCompleteSending(*scheduler, *maps);
    platform::Clock::advance(platform::seconds(4.5));
    logger->schedulerDidFinishActivity(*scheduler, *maps, true, std::nullopt);
    // A restart in between: the milestones come back from the file.
    logger = std::make_shared<CNDSchedulerTallyholdLogger>(file, sinks_.make());
    // The session began before the restart, so its time is 2.5 + 4.5 + 3993 = 4000 s. A logger
    // that had lost the start milestone could not arrive at this number.
    platform::Clock::advance(platform::seconds(3993));
    logger->schedulerDidFinishSession(*scheduler);
    // The whole map is compared, so an unexpected extra key fails the test just as a missing one
    // does. The send time, for instance, has a duration and a count but no distribution entry.
    const std::map<std::string, int64_t> expected = {
        {"concordel.maps.SyncTime.duration", 7},
        {"concordel.maps.SyncTime.activityCount", 1},
        {"concordel.maps.SyncTime.distribution.5-10", 1},
        {"concordel.maps.SendTime.duration", 3},
        {"concordel.maps.SendTime.activityCount", 1},
        {"concordel.initialSyncSession.SyncTime.duration", 4000},
        {"concordel.initialSyncSession.SyncTime.activityCount", 1},
        {"concordel.initialSyncSession.SyncTime.distribution.3600-7200", 1},
    };
    EXPECT_EQ(sinks_.scalars, expected);
    // The session was given no sending milestone, unlike the activity, and this is noted exactly
    // once at level 3.
    EXPECT_EQ(logged("no duration for sending complete milestone for activity initialSyncSession", 3), 1u);
    // With the session over, neither the file nor the logger's memory may carry milestones into
    // the next one.
    EXPECT_FALSE(platform::files::exists(file));
    EXPECT_TRUE(logger->sessionState().empty());
}

TEST_F(MetricsTest, DeliveredCountsAreReportedAsTheSessionsDifferenceOnce) {
    auto scheduler = makeScheduler();
    // Builds one statistics answer with a fixed message count of 2. The "junk" entry holds a
    // number where a dictionary belongs; it has to be passed over and yield no scalar.
    auto counters = [](int64_t delivered) {
        return Value::dictionary(
            {{tellis::kTellisSyncMessagesStats,
              Value::dictionary({{"com.corvane.private.tinsmel.maps.proxy",
                                  Value::dictionary({{tellis::kTellisStatDeliveredBytes, delivered},
                                                     {tellis::kTellisStatDeliveredMessageCount, 2}})},
                                 {"junk", 7}})}});
    };
    // The first answer serves the session's start and the second its end: 51000 - 1000 = 50000
    // bytes. The message counts are equal, and their difference of 0 is still reported.
    sinks_.statistics = {counters(1000), counters(51000)};
    auto observer = std::make_shared<CNDSchedulerTellisObserver>(sinks_.make());
    observer->schedulerDidStartSession(*scheduler, 1, false);
    // Lets the first answer be taken in before the end is reported, so that 1000 is the baseline.
    observer->drain();
    observer->schedulerDidFinishSession(*scheduler);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(sinks_.mutex);
        return sinks_.scalars.size() == 2;
    }));
    observer->drain();
    EXPECT_EQ(
        sinks_.scalars["concordel.syncMessagesStats.com.corvane.private.tinsmel.maps.proxy.deliveredBytes"],
        50000);
    EXPECT_EQ(
        sinks_.scalars
            ["concordel.syncMessagesStats.com.corvane.private.tinsmel.maps.proxy.deliveredMessagesCount"],
        0);
    const size_t asked = sinks_.asked;
    // Ending again without a new start may not ask for statistics; otherwise the same deliveries
    // could be reported twice.
    observer->schedulerDidFinishSession(*scheduler);
    observer->drain();
    EXPECT_EQ(sinks_.asked, asked);
    // Once the work is drained, no transaction may be left open.
    EXPECT_EQ(platform::xpc::Service::transactionCount(), 0u);
}

TEST_F(MetricsTest, ThePowerLogHearsStartsAndEndsWithResumingAndErrors) {
    auto scheduler = makeScheduler();
    // The events are read right after the calls, without waiting, so this test relies on the
    // logger reaching its sink before each call returns.
    CNDSchedulerPowerLogger power(sinks_.make());
    auto maps = activity("maps");
    power.schedulerDidStartSession(*scheduler, 3, true);
    power.schedulerDidStartActivity(*scheduler, *maps);
    power.schedulerDidFinishActivity(*scheduler, *maps, false, CNYErrorForCode(2));
    power.schedulerDidFinishSession(*scheduler);
    ASSERT_EQ(sinks_.events.size(), 4u);
    EXPECT_EQ(sinks_.events[0].first, "InitialSync");
    EXPECT_EQ(sinks_.events[0].second.at("resuming"), Value(true));
    // The count is compared as an unsigned Value, the form in which the payload is expected to
    // hold it.
    EXPECT_EQ(sinks_.events[0].second.at("activityCount"), Value::unsignedInteger(3));
    EXPECT_EQ(sinks_.events[1].second.at("activity"), Value("maps"));
    // The payload carries the error's readable text, not its domain and code.
    EXPECT_EQ(sinks_.events[2].second.at("error"), Value("The activity timed out."));
    EXPECT_EQ(sinks_.events[3].second.at("state"), Value("end"));
}

} // namespace
} // namespace concordeld_tests
