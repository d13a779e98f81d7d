// The scheduling observers that measure a session: delivery statistics of the messaging link
// (CNDSchedulerTellisObserver), durations as analytics scalars and bins (CNDSchedulerTallyholdLogger,
// whose milestones survive a restart in "tallyholdLogger.dat"), and power-log events
// (CNDSchedulerPowerLogger).
#pragma once

#include <concordeld/scheduler.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CNDTellisServiceStatistics {
public:
    static CNDTellisServiceStatistics statisticsWithServiceName(std::string serviceName,
                                                                const platform::Value &counters);
    // Each counter minus the other's (none subtracts 0).
    CNDTellisServiceStatistics statisticsByDiffingStatistics(const CNDTellisServiceStatistics *other) const;
    const std::string &serviceName() const { return serviceName_; }
    int64_t messageCount = 0;
    int64_t bytes = 0;
    int64_t deliveredMessageCount = 0;
    int64_t deliveredBytes = 0;
    std::string description() const;

private:
    std::string serviceName_;
};

class CNDTellisServiceStatisticsCollection {
public:
    // Takes every entry whose key is a string and whose value a dictionary; skips the rest.
    static CNDTellisServiceStatisticsCollection
    statisticsCollectionWithChannelName(std::string channelName, const platform::Value &services);
    static const std::vector<std::string> &knownChannelNames();
    const CNDTellisServiceStatistics *statisticsForServiceName(const std::string &name) const;
    // Ignores statistics without a service name; replaces those of the same name.
    void addServiceStatistics(const CNDTellisServiceStatistics &statistics);
    void enumerateServiceStatistics(
        const std::function<void(const CNDTellisServiceStatistics &, bool &stop)> &block) const;
    CNDTellisServiceStatisticsCollection statisticsCollectionByDiffingStatisticsCollection(
        const CNDTellisServiceStatisticsCollection &other) const;
    const std::string &channelName() const { return channelName_; }
    std::string description() const;

private:
    std::string channelName_;
    std::map<std::string, CNDTellisServiceStatistics> services_;
};

// What the metrics write through: an analytics scalar, the power log, and the messaging framework.
struct CNDMetricsSinks {
    // Clears the key, then adds the value (the key holds the value last reported).
    std::function<void(const std::string &key, int64_t value)> setScalar;
    std::function<void(const std::string &event, const platform::Value::Dictionary &payload)> powerLog;
    std::function<void(platform::QueueRef, std::function<void(const platform::Value &)>)> deliveryStatistics;
    std::function<void()> initialSyncStarted;
    std::function<void(bool)> initialSyncCompleted;
    // The platform's analytics, power log (client 43) and messaging framework.
    static CNDMetricsSinks platformSinks();
};

class CNDSchedulerTellisObserver : public CNDSchedulingObserver,
                                   public std::enable_shared_from_this<CNDSchedulerTellisObserver> {
public:
    explicit CNDSchedulerTellisObserver(CNDMetricsSinks sinks);
    void schedulerDidStartSession(CNDScheduler &, size_t, bool) override;
    void schedulerDidFinishSession(CNDScheduler &) override;
    // Tests: runs after everything queued so far.
    void drain() {
        queue_->sync([] {});
    }

private:
    void tryToFinish();
    void report(const platform::Value &final);

    const CNDMetricsSinks sinks_;
    const platform::QueueRef queue_;
    std::optional<platform::Value> startingStatistics_;
    bool syncComplete_ = false;
};

inline constexpr const char *kCNDInitialSyncSessionIdentifier = "initialSyncSession";
enum class CNDMilestone { SendComplete = 0, End = 1 };

class CNDSchedulerTallyholdSessionState {
public:
    static constexpr const char *kClassName = "CNDSchedulerTallyholdSessionState";
    void noteActivityStarted(const std::string &identifier);
    void noteActivityCompletedSending(const std::string &identifier);
    void noteActivityFinished(const std::string &identifier);
    bool hasDurationForActivity(const std::string &identifier, CNDMilestone milestone) const;
    double durationForActivity(const std::string &identifier, CNDMilestone milestone) const;

    platform::Value encoded() const;
    static std::optional<CNDSchedulerTallyholdSessionState> decode(const platform::Value &coded);
    bool empty() const { return dates_.empty(); }

private:
    void note(const std::string &identifier, const char *key);
    std::map<std::string, std::map<std::string, platform::Date>> dates_;
};

class CNDSchedulerTallyholdLogger : public CNDSchedulingObserver {
public:
    static inline const std::vector<int> kActivityBins = {2, 5, 10, 20, 40, 60, 120, 300};
    static inline const std::vector<int> kSessionBins = {
        60, 120, 180, 240, 300, 600, 900, 1200, 1500, 1800, 2100, 2400, 2700, 3000, 3300, 3600, 7200, 18000};

    // Reads the session state from `url` (none there: a new empty one).
    CNDSchedulerTallyholdLogger(std::string url, CNDMetricsSinks sinks);
    void saveSessionState();
    void clearSessionState();
    void logDurationForActivityWithIdentifier(const std::string &identifier, const std::vector<int> &bins);
    static std::string binNameForDuration(double duration, const std::vector<int> &bins);
    static std::string tallyholdKeyForActivityIdentifier(const std::string &identifier);
    const CNDSchedulerTallyholdSessionState &sessionState() const { return state_; }

    void schedulerDidStartSession(CNDScheduler &, size_t, bool) override;
    void schedulerDidStartActivity(CNDScheduler &, CNDActivity &) override;
    void schedulerActivityDidCompleteSending(CNDScheduler &, CNDActivity &) override;
    void schedulerDidFinishActivity(CNDScheduler &, CNDActivity &, bool,
                                    const std::optional<platform::Error> &) override;
    void schedulerDidFinishSession(CNDScheduler &) override;

private:
    const std::string url_;
    const CNDMetricsSinks sinks_;
    CNDSchedulerTallyholdSessionState state_;
};

class CNDSchedulerPowerLogger : public CNDSchedulingObserver {
public:
    static constexpr int32_t kClient = 43;
    explicit CNDSchedulerPowerLogger(CNDMetricsSinks sinks) : sinks_(std::move(sinks)) {}
    void schedulerDidStartSession(CNDScheduler &, size_t count, bool resuming) override;
    void schedulerDidStartActivity(CNDScheduler &, CNDActivity &) override;
    void schedulerDidFinishActivity(CNDScheduler &, CNDActivity &, bool,
                                    const std::optional<platform::Error> &) override;
    void schedulerDidFinishSession(CNDScheduler &) override;

private:
    const CNDMetricsSinks sinks_;
};
