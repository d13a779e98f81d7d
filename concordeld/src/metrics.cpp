/*
 * Turns scheduler events into metrics through three independent observers that write to
 * replaceable sinks. The first takes messaging statistics at the start and end of a session and
 * records the difference per service. The second keeps start, send-complete and end dates on disk,
 * so durations survive a restart, and records them when an activity or the session finishes. The
 * third writes start and end events to the power log. The first does its bookkeeping on its own
 * serial queue, since statistics arrive asynchronously; the others work directly in the
 * scheduler's callbacks.
 */
#include <concordeld/metrics.h>

#include <concordeld/records.h>

#include <Concordel/framework.h>
#include <Helmkit/log.h>
#include <Tallyhold/analytics.h>
#include <Tallyhold/power_log.h>
#include <Tellis/delivery_stats.h>

#include <foundation/files.h>
#include <foundation/format.h>
#include <foundation/keyed_archive.h>
#include <xpc/service.h>

#include <cmath>

namespace {

Helmkit::Log &log() { return CNYLogInitIfNeeded(); }

constexpr const char *kStartDate = "startDate";
constexpr const char *kEndDate = "endDate";
constexpr const char *kSendCompleteDate = "sendCompleteDate";

const char *milestoneKey(CNDMilestone milestone) {
    // A value other than End selects the send-complete date, so a new milestone needs a case of
    // its own here.
    return milestone == CNDMilestone::End ? kEndDate : kSendCompleteDate;
}

} // namespace

CNDMetricsSinks CNDMetricsSinks::platformSinks() {
    CNDMetricsSinks sinks;
    // Clearing before adding turns the additive call into a plain set, so repeated reports replace
    // the value instead of summing up.
    sinks.setScalar = [](const std::string &key, int64_t value) {
        (void)TYDClientClearScalarKey(key);
        (void)TYDClientAddValueForScalarKey(key, value);
    };
    sinks.powerLog = [](const std::string &event, const platform::Value::Dictionary &payload) {
        (void)Tallyhold::powerlog::logRegisteredEvent(CNDSchedulerPowerLogger::kClient, event, payload);
    };
    sinks.deliveryStatistics = [](platform::QueueRef queue,
                                  std::function<void(const platform::Value &)> reply) {
        tellis::TellisGetDeliveryStatsWithCompletionBlock(std::move(queue), std::move(reply));
    };
    sinks.initialSyncStarted = [] { tellis::TellisInitialLocalSyncStarted(); };
    sinks.initialSyncCompleted = [](bool success) { tellis::TellisInitialLocalSyncCompleted(success); };
    return sinks;
}

// ---- Messaging statistics ----

CNDSchedulerTellisObserver::CNDSchedulerTellisObserver(CNDMetricsSinks sinks)
    : sinks_(std::move(sinks)),
      queue_(platform::Queue::serial("com.corvane.concordeld.tellisobserver",
                                     platform::Queue::global(platform::QoS::UserInitiated))) {}

void CNDSchedulerTellisObserver::schedulerDidStartSession(CNDScheduler &, size_t, bool) {
    log().log(7, "TellisInitialLocalSyncStarted");
    sinks_.initialSyncStarted();
    // syncComplete_ and startingStatistics_ are touched only on queue_, which is also passed along
    // for the reply, so they need no lock. Capturing self keeps the observer alive until the
    // statistics arrive.
    queue_->async([self = shared_from_this()] {
        self->syncComplete_ = false;
        log().log(7, "Requesting Tellis stats for sync start");
        self->sinks_.deliveryStatistics(self->queue_, [self](const platform::Value &statistics) {
            log().log(7, "Received Tellis stats for sync start");
            self->startingStatistics_ = statistics;
            self->tryToFinish();
        });
    });
}

void CNDSchedulerTellisObserver::schedulerDidFinishSession(CNDScheduler &) {
    log().log(7, "TellisInitialLocalSyncCompleted");
    sinks_.initialSyncCompleted(true);
    // The session may finish before its starting statistics have arrived. Both paths therefore end
    // in tryToFinish, and whichever comes second triggers the report.
    queue_->async([self = shared_from_this()] {
        self->syncComplete_ = true;
        self->tryToFinish();
    });
}

void CNDSchedulerTellisObserver::tryToFinish() {
    // Opened before the check and closed on either exit: at once when one half is still missing,
    // otherwise only after the final statistics have been reported.
    platform::xpc::Service::beginTransaction();
    if (!syncComplete_ || !startingStatistics_) {
        platform::xpc::Service::endTransaction();
        return;
    }
    log().log(7, "Requesting Tellis stats for sync finish");
    sinks_.deliveryStatistics(queue_, [self = shared_from_this()](const platform::Value &statistics) {
        log().log(7, "Received Tellis stats for sync finish");
        self->report(statistics);
        platform::xpc::Service::endTransaction();
    });
}

void CNDSchedulerTellisObserver::report(const platform::Value &final) {
    // Requests can overlap; once one reply has been reported and the starting statistics reset, a
    // later reply has nothing to compare with and is ignored.
    if (!startingStatistics_)
        return;
    for (const auto &channel : CNDTellisServiceStatisticsCollection::knownChannelNames()) {
        auto starting = CNDTellisServiceStatisticsCollection::statisticsCollectionWithChannelName(
            channel, (*startingStatistics_)[channel]);
        auto ending = CNDTellisServiceStatisticsCollection::statisticsCollectionWithChannelName(
            channel, final[channel]);
        // The starting collection is taken as the baseline, so traffic from before the session is
        // not counted as part of it.
        auto difference = ending.statisticsCollectionByDiffingStatisticsCollection(starting);
        log().logf(7, "Log statistics: %@", difference.description());
        difference.enumerateServiceStatistics([&](const CNDTellisServiceStatistics &statistics, bool &) {
            const std::string key = platform::format("concordel.%@.%@", channel, statistics.serviceName());
            sinks_.setScalar(key + ".deliveredBytes", statistics.deliveredBytes);
            sinks_.setScalar(key + ".deliveredMessagesCount", statistics.deliveredMessageCount);
        });
    }
    // Dropping the baseline makes the next report wait for a new session's starting statistics.
    startingStatistics_.reset();
}

// ---- Milestones ----

void CNDSchedulerTallyholdSessionState::note(const std::string &identifier, const char *key) {
    // try_emplace keeps the first date for a key. An activity started again after a restart keeps
    // its original start, and its duration then includes the interruption.
    dates_[identifier].try_emplace(key, platform::Clock::now());
}

void CNDSchedulerTallyholdSessionState::noteActivityStarted(const std::string &identifier) {
    note(identifier, kStartDate);
}
void CNDSchedulerTallyholdSessionState::noteActivityCompletedSending(const std::string &identifier) {
    note(identifier, kSendCompleteDate);
}
void CNDSchedulerTallyholdSessionState::noteActivityFinished(const std::string &identifier) {
    note(identifier, kEndDate);
}

bool CNDSchedulerTallyholdSessionState::hasDurationForActivity(const std::string &identifier,
                                                               CNDMilestone milestone) const {
    auto found = dates_.find(identifier);
    // Both ends are needed: a milestone without a start date, or a start without the milestone,
    // gives no duration.
    return found != dates_.end() && found->second.count(kStartDate) &&
           found->second.count(milestoneKey(milestone));
}

// Returns 0 both for a missing duration and for a measured zero, so callers that must tell them
// apart ask hasDurationForActivity first.
double CNDSchedulerTallyholdSessionState::durationForActivity(const std::string &identifier,
                                                              CNDMilestone milestone) const {
    if (!hasDurationForActivity(identifier, milestone))
        return 0;
    const auto &dates = dates_.at(identifier);
    const double seconds = dates.at(milestoneKey(milestone)).secondsSince(dates.at(kStartDate));
    // The dates come from a clock that may be set back between them; a negative span is reported
    // as 0.
    return seconds > 0 ? seconds : 0;
}

// Writes a dictionary of identifiers, each holding a dictionary of milestone keys and dates, under
// the class name that decode checks.
platform::Value CNDSchedulerTallyholdSessionState::encoded() const {
    platform::Value::Dictionary table;
    for (const auto &[identifier, dates] : dates_) {
        platform::Value::Dictionary milestones;
        for (const auto &[key, date] : dates)
            milestones[key] = date;
        table[identifier] = platform::Value(std::move(milestones));
    }
    return platform::archive::codedObject(kClassName, {{"sessionState", platform::Value(std::move(table))}});
}

std::optional<CNDSchedulerTallyholdSessionState>
CNDSchedulerTallyholdSessionState::decode(const platform::Value &coded) {
    const std::string *name = platform::archive::className(coded);
    // Only a wrong or missing class name rejects the record. A missing table gives an empty state,
    // and entries of the wrong type are skipped one by one.
    if (!name || *name != kClassName)
        return std::nullopt;
    CNDSchedulerTallyholdSessionState state;
    if (const auto *table = coded["sessionState"].asDictionary())
        for (const auto &[identifier, dates] : *table)
            if (const auto *milestones = dates.asDictionary())
                for (const auto &[key, date] : *milestones)
                    if (auto when = date.asDate())
                        state.dates_[identifier][key] = *when;
    return state;
}

CNDSchedulerTallyholdLogger::CNDSchedulerTallyholdLogger(std::string url, CNDMetricsSinks sinks)
    : url_(std::move(url)), sinks_(std::move(sinks)) {
    std::optional<CNDSchedulerTallyholdSessionState> loaded;
    // Loading at construction is what lets a session continue across a restart. An unreadable or
    // undecodable file leaves state_ empty.
    if (auto coded =
            concordeld::readRecord(url_, CNDSchedulerTallyholdSessionState::kClassName, {"dictionary"}))
        loaded = CNDSchedulerTallyholdSessionState::decode(*coded);
    if (loaded)
        state_ = std::move(*loaded);
    else
        log().logf(6, "No session state at %@.  Creating a new one.", url_);
}

// A failed write is only logged; the state in memory stays valid and the next save tries again.
void CNDSchedulerTallyholdLogger::saveSessionState() {
    if (!concordeld::writeRecord(url_, state_.encoded()).ok())
        log().log(3, "Couldn't save session state to disk.");
}

void CNDSchedulerTallyholdLogger::clearSessionState() {
    auto removed = platform::files::removeItem(url_);
    // An error matters only if the file is still there, so clearing a state that was never saved
    // logs nothing. The state in memory is reset either way.
    if (!removed.ok() && platform::files::exists(url_))
        log().logf(3, "CNDSchedulerTallyholdLogger - error clearing session state %@",
                   removed.error().description());
    state_ = CNDSchedulerTallyholdSessionState{};
}

std::string CNDSchedulerTallyholdLogger::tallyholdKeyForActivityIdentifier(const std::string &identifier) {
    return platform::format("concordel.%@", identifier);
}

// Bins must be ascending. Each includes its lower bound and excludes its upper one: with bins 10
// and 30, 9.5 gives "<10", 10 gives "10-30", and 30 or more gives ">30". An empty list gives ">0".
std::string CNDSchedulerTallyholdLogger::binNameForDuration(double duration, const std::vector<int> &bins) {
    for (size_t k = 0; k < bins.size(); ++k) {
        if (bins[k] > duration)
            return k == 0 ? platform::format("<%d", bins[0])
                          : platform::format("%d-%d", bins[k - 1], bins[k]);
    }
    return platform::format(">%d", bins.empty() ? 0 : bins.back());
}

// Needs the end date to be noted already; without both dates it logs an error and records nothing.
void CNDSchedulerTallyholdLogger::logDurationForActivityWithIdentifier(const std::string &identifier,
                                                                       const std::vector<int> &bins) {
    const std::string key = tallyholdKeyForActivityIdentifier(identifier);
    if (!state_.hasDurationForActivity(identifier, CNDMilestone::End)) {
        log().logf(3,
                   "CNDSchedulerTallyholdLogger - asked to log duration for activity %@ but didn't have one.",
                   identifier);
        return;
    }
    auto set = [&](const std::string &scalar, int64_t value) {
        log().logf(7, "CNDSchedulerTallyholdLogger - setting %@ to %@", scalar, value);
        sinks_.setScalar(scalar, value);
    };
    // The scalar is rounded up while the bin uses the exact value: with bins 10 and 30, 9.5
    // seconds is recorded as 10 but counted under "<10".
    const double duration = state_.durationForActivity(identifier, CNDMilestone::End);
    set(key + ".SyncTime.duration", static_cast<int64_t>(std::ceil(duration)));
    set(key + ".SyncTime.activityCount", 1);
    set(platform::format("%@.SyncTime.distribution.%@", key, binNameForDuration(duration, bins)), 1);
    // The sending time is optional, so an activity that never reported the end of sending still
    // gets its total time recorded above.
    if (state_.hasDurationForActivity(identifier, CNDMilestone::SendComplete)) {
        set(key + ".SendTime.duration", static_cast<int64_t>(std::ceil(state_.durationForActivity(
                                            identifier, CNDMilestone::SendComplete))));
        set(key + ".SendTime.activityCount", 1);
    } else {
        log().logf(3,
                   "CNDSchedulerTallyholdLogger - no duration for sending complete milestone for activity %@",
                   identifier);
    }
}

void CNDSchedulerTallyholdLogger::schedulerDidStartSession(CNDScheduler &, size_t, bool) {
    // The session is timed like an activity, under an identifier of its own, so the same date
    // table and logging code serve both.
    state_.noteActivityStarted(kCNDInitialSyncSessionIdentifier);
    saveSessionState();
}

void CNDSchedulerTallyholdLogger::schedulerDidStartActivity(CNDScheduler &, CNDActivity &activity) {
    state_.noteActivityStarted(activity.activityInfo().label);
    saveSessionState();
}

void CNDSchedulerTallyholdLogger::schedulerActivityDidCompleteSending(CNDScheduler &, CNDActivity &activity) {
    // Changes only the state in memory; the date reaches the disk with the next save, at the
    // latest when this activity finishes.
    state_.noteActivityCompletedSending(activity.activityInfo().label);
}

void CNDSchedulerTallyholdLogger::schedulerDidFinishActivity(CNDScheduler &, CNDActivity &activity, bool,
                                                             const std::optional<platform::Error> &) {
    // Must come before the logging call, which looks for this end date and gives up without it.
    state_.noteActivityFinished(activity.activityInfo().label);
    logDurationForActivityWithIdentifier(activity.activityInfo().label, kActivityBins);
    saveSessionState();
}

void CNDSchedulerTallyholdLogger::schedulerDidFinishSession(CNDScheduler &) {
    state_.noteActivityFinished(kCNDInitialSyncSessionIdentifier);
    logDurationForActivityWithIdentifier(kCNDInitialSyncSessionIdentifier, kSessionBins);
    saveSessionState();
    // Forgets all dates once the session is logged. Otherwise note would keep the old ones, and
    // the next session would be measured from this one's start.
    clearSessionState();
}

// ---- Power log ----

void CNDSchedulerPowerLogger::schedulerDidStartSession(CNDScheduler &, size_t count, bool resuming) {
    sinks_.powerLog("InitialSync", {{"state", "start"},
                                    {"activityCount", platform::Value::unsignedInteger(count)},
                                    {"resuming", resuming}});
}

void CNDSchedulerPowerLogger::schedulerDidStartActivity(CNDScheduler &, CNDActivity &activity) {
    sinks_.powerLog("InitialSyncActivity", {{"state", "start"}, {"activity", activity.activityInfo().label}});
}

void CNDSchedulerPowerLogger::schedulerDidFinishActivity(CNDScheduler &, CNDActivity &activity, bool success,
                                                         const std::optional<platform::Error> &error) {
    // Success is written in each case, while the error key is present only when there is an error,
    // so its absence does not by itself mean success.
    platform::Value::Dictionary payload{{"state", "end"}, {"success", success}};
    if (error)
        payload["error"] = error->localizedDescription();
    (void)activity;
    sinks_.powerLog("InitialSyncActivity", payload);
}

void CNDSchedulerPowerLogger::schedulerDidFinishSession(CNDScheduler &) {
    sinks_.powerLog("InitialSync", {{"state", "end"}});
}
