/*
 * Runs sync activities one after another on a serial queue and records progress so that a later
 * launch can resume. schedule() builds the list from the resume context or from a folder of
 * plists, then moveToNextActivity() starts the first one. An activity that completes, times out or
 * is interrupted too often ends in finishActivity(), which records it and moves on, until
 * completeSession() reports the end and clears the state. The session state belongs to queue_, so
 * entry points such as scheduleActivitiesWithOptions() hop there, and helpers such as schedule()
 * and cancel() expect to be there already.
 */
#include <concordeld/scheduler.h>

#include <concordeld/sync_state.h>

#include <Concordel/framework.h>
#include <FarloRegistry/registry.h>
#include <Helmkit/log.h>

#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>
#include <foundation/process.h>
#include <xpc/notify.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>

namespace {

Helmkit::Log &log() { return CNYLogInitIfNeeded(); }

std::string labelsOf(const std::vector<std::shared_ptr<CNDActivity>> &activities) {
    std::string text = "(";
    for (const auto &activity : activities)
        text += (text.size() > 1 ? ", " : "") + activity->activityInfo().label;
    return text + ")";
}

std::string optionsText(const CNYSyncOptions &options) { return options.encoded().description(); }

bool hasJobs(const CNYSyncOptions &options) { return options.jobs && !options.jobs->empty(); }

} // namespace

// A folder that cannot be listed gives an empty result, while a file that cannot be read or parsed
// is skipped so that the others still load.
std::vector<CNYActivityInfo> CNDLoadActivityInfos(const std::string &directory) {
    std::vector<CNYActivityInfo> infos;
    auto names = platform::files::listFolder(directory, true);
    if (!names.ok())
        return infos;
    for (const auto &name : *names) {
        // The length test guards the subtraction: for a four-letter name, size() - 6 would wrap
        // around to a huge offset and compare() would throw.
        if (name.size() < 6 || name.compare(name.size() - 6, 6, ".plist") != 0)
            continue;
        auto bytes = platform::files::readFile(directory + "/" + name);
        if (!bytes.ok())
            continue;
        auto plist = platform::plist::readValue(*bytes);
        if (!plist.ok())
            continue;
        if (auto info = CNYActivityInfo::activityWithPlist(*plist))
            infos.push_back(*info);
    }
    return infos;
}

// Sorts by position in the preferred list, with unlisted labels at the end. std::sort promises no
// order among equal positions, so two unlisted activities may come out either way round.
std::vector<CNYActivityInfo> CNDOrderActivityInfos(std::vector<CNYActivityInfo> infos,
                                                   const std::vector<std::string> &preferred) {
    std::map<std::string, size_t> positions;
    // A label listed twice keeps its last position: for a, b, a the map holds a at 2 and b at 1,
    // so b sorts first.
    for (size_t i = 0; i < preferred.size(); ++i)
        positions[preferred[i]] = i;
    auto position = [&](const CNYActivityInfo &info) -> size_t {
        auto found = positions.find(info.label);
        return found == positions.end() ? static_cast<size_t>(INT_MAX) : found->second;
    };
    std::sort(infos.begin(), infos.end(),
              [&](const CNYActivityInfo &a, const CNYActivityInfo &b) { return position(a) < position(b); });
    return infos;
}

// Picks the first usable timeout: the activity's own value if finite and above zero, then the
// activityTimeout preference, then the built-in default. A preference of 0, or one that is not a
// finite number, counts as unset.
double CNDTimeoutForActivity(const CNYActivityInfo &info) {
    if (info.timeoutSeconds && std::isfinite(*info.timeoutSeconds) && *info.timeoutSeconds > 0)
        return *info.timeoutSeconds;
    platform::preferences::synchronize(kCNDDefaultsDomain);
    auto value = platform::preferences::copyValue("activityTimeout", kCNDDefaultsDomain);
    if (!value || !value->isNumber())
        return kCNDDefaultActivityTimeout;
    const double seconds = value->asDouble().value_or(0);
    if (!std::isfinite(seconds) || seconds == 0)
        return kCNDDefaultActivityTimeout;
    return seconds;
}

std::shared_ptr<CNDScheduler> CNDScheduler::make(CNDSchedulerSettings settings) {
    auto scheduler = std::shared_ptr<CNDScheduler>(new CNDScheduler(std::move(settings)));
    // start() takes weak_from_this(), which is empty until a shared_ptr owns the object, so this
    // call cannot move into the constructor.
    scheduler->start();
    return scheduler;
}

// Members are initialised in declaration order, so settings_ has to be declared ahead of
// resumeContext_, which is built from its URL.
CNDScheduler::CNDScheduler(CNDSchedulerSettings settings)
    : settings_(std::move(settings)), queue_(platform::Queue::serial("com.corvane.concordeld.scheduler")),
      resumeContext_(CNDResumeContext::contextWithURL(settings_.resumeContextURL)) {
    if (!resumeContext_.activityInfoDirectory())
        resumeContext_.setActivityInfoDirectory(CNYGetClientListDirectory());
    if (!resumeContext_.transactionID())
        resumeContext_.setTransactionID(platform::UUID::random());
}

CNDScheduler::~CNDScheduler() = default;

void CNDScheduler::start() {
    std::weak_ptr<CNDScheduler> weak = weak_from_this();
    auto &center = platform::NotificationCenter::defaultCenter();
    unpairObserver_ = center.addObserver(FarloRegistry::FRPairedDeviceRegistryDeviceDidUnpairNotification,
                                         nullptr, [weak](const platform::Notification &) {
                                             if (auto self = weak.lock())
                                                 self->cancelScheduledActivities();
                                         });
    availableObserver_ = center.addObserver(
        CNDDeviceSyncStateDidBecomeAvailableNotification, nullptr, [weak](const platform::Notification &) {
            if (auto self = weak.lock())
                self->queue_->async([self] { self->tellProgressState(); });
        });
}

// Prunes dead delegates, then walks a copy so that a change to the list during a call cannot
// invalidate the loop. lock() keeps a delegate alive while it is being called.
template <typename F> void CNDScheduler::eachProgressDelegate(F &&call) {
    std::erase_if(progressDelegates_, [](const auto &held) { return held.expired(); });
    auto delegates = progressDelegates_;
    for (const auto &held : delegates)
        if (auto delegate = held.lock())
            call(*delegate);
}

template <typename F> void CNDScheduler::eachObserver(F &&call) {
    std::erase_if(observers_, [](const auto &held) { return held.expired(); });
    auto observers = observers_;
    for (const auto &held : observers)
        if (auto observer = held.lock())
            call(*observer);
}

// The result tells whether a session was accepted, not how it went. This waits for the serial
// queue_, so call it from outside that queue.
bool CNDScheduler::scheduleActivitiesWithOptions(const CNYSyncOptions &options) {
    return queue_->syncResult([&] { return schedule(options); });
}

bool CNDScheduler::schedule(const CNYSyncOptions &options) {
    // Both tests are needed: while the last activity runs the queue is already empty, and
    // currentActivity_ alone shows that the session is busy.
    if ((activityQueue_ && !activityQueue_->empty()) || currentActivity_) {
        log().logf(4,
                   "Attempting to schedule new activities with pending activites. Options: %@; pending "
                   "activities: %@",
                   optionsText(options),
                   labelsOf(activityQueue_.value_or(std::vector<std::shared_ptr<CNDActivity>>{})));
        log().logf(4, "The current activity is %@",
                   currentActivity_ ? currentActivity_->description() : std::string("(null)"));
        log().log(4, "This attempt to schedule activities will fail.");
        return false;
    }
    if (!transaction_)
        transaction_ = std::make_unique<platform::xpc::Transaction>();
    testInputs_ = options.testInputs.value_or(platform::Value::Array{});
    nextTestInput_ = 0;

    const std::string directory = options.activityInfoDirectory.value_or(CNYGetClientListDirectory());
    // Resuming needs the same folder, something still pending and no job list, since named jobs
    // may differ from the saved ones. The saved list is then used as it stands, without reading
    // the folder again, and the counts go on: 2 of 5 done starts at 0.4.
    const bool resuming = resumeContext_.activityInfoDirectory() == directory &&
                          resumeContext_.hasPendingActivityInfos() && !hasJobs(options);
    std::vector<CNYActivityInfo> infos;
    CNDProgress progress;
    if (resuming) {
        log().logf(5, "Resuming pending activities from resume context: %@", resumeContext_.description());
        progress = resumeContext_.progress().value_or(CNDProgress{});
        infos = resumeContext_.pendingActivityInfos();
    } else {
        // The reset comes before the new values are set, because it would clear them too, and
        // enqueueActivityInfos() appends to whatever is left in the list.
        resumeContext_.reset();
        infos = CNDOrderActivityInfos(CNDLoadActivityInfos(directory), CNYGetPreferredActivityOrdering());
        if (options.jobs)
            std::erase_if(infos, [&](const CNYActivityInfo &info) {
                return std::find(options.jobs->begin(), options.jobs->end(), info.label) ==
                       options.jobs->end();
            });
        // Counted after the filter, so activities left out by the job list do not hold the total
        // below 1.
        progress.totalActivityCount = infos.size();
        resumeContext_.setProgress(progress);
        resumeContext_.setActivityInfoDirectory(directory);
        resumeContext_.enqueueActivityInfos(infos);
        saveResumeContext();
    }
    std::vector<std::shared_ptr<CNDActivity>> activities;
    for (const auto &info : infos) {
        auto activity = CNDActivity::make(info, queue_, settings_.prelauncher);
        activity->setDelegate(weak_from_this());
        activities.push_back(activity);
    }
    log().logf(5, "Scheduling activities %@", labelsOf(activities));
    activityQueue_ = activities;
    progress_ = progress;
    options_ = options;
    eachObserver([&](CNDSchedulingObserver &observer) {
        observer.schedulerDidStartSession(*this, activities.size(), resuming);
    });
    tellProgressState();
    // Queued rather than called, so schedule() returns its result first. An empty list takes the
    // same path and goes straight to completeSession().
    queue_->async([self = shared_from_this()] { self->moveToNextActivity(); });
    return true;
}

void CNDScheduler::saveResumeContext() {
    auto saved = resumeContext_.save();
    if (!saved.ok())
        log().logf(3, "Failed to save resume context: %@", saved.error().description());
}

// Hands over from the activity that ended to the one at the front of the queue. The first call has
// no finished activity and the last has no next one, so delegates get empty optionals for those.
void CNDScheduler::moveToNextActivity() {
    std::shared_ptr<CNDActivity> next;
    if (activityQueue_ && !activityQueue_->empty())
        next = activityQueue_->front();
    auto finished = currentActivity_;
    auto finishedError = activityError_;
    if (finished)
        finished->setDelegate({});
    currentActivity_ = next;
    activityError_.reset();
    const std::optional<CNYActivityInfo> finishedInfo =
        finished ? std::optional(finished->activityInfo()) : std::nullopt;
    const std::optional<CNYActivityInfo> nextInfo = next ? std::optional(next->activityInfo()) : std::nullopt;
    const float total = totalProgress();
    eachProgressDelegate([&](CNDProgressDelegate &delegate) {
        delegate.schedulerDidFinishActivity(*this, finishedInfo, finishedError, nextInfo);
        delegate.schedulerDidUpdateActivityProgress(*this, 0, total);
    });
    if (next) {
        // Erased after the delegates have run, so progressState(), and totalProgress() with it,
        // still sees the session as active while the new total is worked out.
        activityQueue_->erase(activityQueue_->begin());
        startActivity(next);
    } else {
        completeSession();
    }
}

void CNDScheduler::startActivity(const std::shared_ptr<CNDActivity> &activity) {
    CNYSyncOptions options;
    options.dryRun = options_ && options_->dryRun;
    // A restart takes an input as well: with inputs x and y, an activity interrupted once uses
    // both and the next one gets none.
    if (nextTestInput_ < testInputs_.size())
        options.testInput = testInputs_[nextTestInput_++];
    log().logf(5, "Starting activity %@", activity->activityInfo().label);
    eachObserver(
        [&](CNDSchedulingObserver &observer) { observer.schedulerDidStartActivity(*this, *activity); });
    armTimeout(activity);
    std::weak_ptr<CNDScheduler> weak = weak_from_this();
    // The completion is queued rather than handled in place, so a beginSync() that completes at
    // once does not move on to the next activity from inside this call.
    activity->beginSync(
        options,
        [weak, activity](bool success, const std::optional<platform::Error> &error) {
            log().logf(5, "Activity %@ finished with success: %@ error %@", activity->activityInfo().label,
                       success ? "YES" : "NO", error ? error->description() : std::string("(null)"));
            if (auto self = weak.lock())
                self->queue_->async(
                    [self, activity, success, error] { self->finishActivity(activity, success, error); });
        },
        [weak, activity](const platform::Error &error) {
            log().logf(3, "Error with activity %@ - %@", activity->activityInfo().label, error.description());
            if (auto self = weak.lock())
                self->handleInterruption(activity);
        });
}

// Arms a one-shot timer that ends the activity as failed. Nothing cancels it when the activity
// finishes; a timer left over from an earlier activity finds a different currentActivity_ and
// returns.
void CNDScheduler::armTimeout(const std::shared_ptr<CNDActivity> &activity) {
    const double seconds = CNDTimeoutForActivity(activity->activityInfo());
    log().logf(7, "Scheduling timeout for activity %@ in %f seconds", activity->activityInfo().label,
               seconds);
    std::weak_ptr<CNDScheduler> weak = weak_from_this();
    std::weak_ptr<CNDActivity> weakActivity = activity;
    queue_->asyncAfter(platform::seconds(std::max(0.0, seconds)), [weak, weakActivity] {
        auto self = weak.lock();
        auto timedOut = weakActivity.lock();
        if (!self || !timedOut || timedOut != self->currentActivity_)
            return;
        log().logf(3, "Activity %@ timed out - moving on to next activity.", timedOut->activityInfo().label);
        self->finishActivity(timedOut, false, CNYErrorForCode(kCNYErrorActivityTimedOut));
    });
}

// Closes the current activity, whatever its outcome, and moves on. A completion and a timeout can
// both arrive for the same activity; the first to get here replaces currentActivity_, and the
// other fails the identity check, so the activity is counted once.
void CNDScheduler::finishActivity(const std::shared_ptr<CNDActivity> &activity, bool success,
                                  const std::optional<platform::Error> &error) {
    if (activity != currentActivity_)
        return;
    if (!progress_)
        progress_ = CNDProgress{};
    // The fraction and the count change together: leaving 0.9 in place while the count rises would
    // count the same activity as 1.9.
    progress_->activityProgress = 0;
    progress_->completedActivityCount += 1;
    activityError_ = error;
    resumeContext_.dequeueActivityInfo();
    resumeContext_.setProgress(progress_);
    // After the last one the completion removes the file at once; saving it empty first would leave
    // a daemon killed in between nothing to resume, and it would run the whole session again.
    if (resumeContext_.hasPendingActivityInfos() || (activityQueue_ && !activityQueue_->empty()))
        saveResumeContext();
    eachObserver([&](CNDSchedulingObserver &observer) {
        observer.schedulerDidFinishActivity(*this, *activity, success, error);
    });
    moveToNextActivity();
}

// Restarts the activity until its interruption count reaches the limit; a count equal to the limit
// already ends it as failed.
void CNDScheduler::handleInterruption(const std::shared_ptr<CNDActivity> &activity) {
    if (activity != currentActivity_)
        return;
    const uint64_t count = activity->interruptionCount();
    if (count < kCNDMaximumInterruptions) {
        startActivity(activity);
        return;
    }
    log().logf(3, "Activity %@ was interrupted %@ times.  Bailing out and moving onto the next activity.",
               activity->description(), count);
    finishActivity(activity, false, platform::Error(kCNYErrorDomain, kCNDTooManyInterruptionsCode));
}

// Reports first and clears afterwards, so listeners still find the progress and the resume file in
// place while they run. The transaction goes last, after the file has been removed.
void CNDScheduler::completeSession() {
    log().log(5, "All scheduled activities completed");
    eachObserver([&](CNDSchedulingObserver &observer) { observer.schedulerDidFinishSession(*this); });
    eachProgressDelegate([&](CNDProgressDelegate &delegate) { delegate.schedulerDidComplete(*this); });
    platform::Value::Dictionary info;
    if (options_)
        info[kCNDSchedulerOptionsKey] = options_->encoded();
    platform::NotificationCenter::defaultCenter().post(CNDSchedulerDidCompleteNotification, nullptr,
                                                       platform::Value(std::move(info)));
    platform::xpc::notify::post(CNYDeviceSyncDidCompleteKelmothNotification);
    progress_.reset();
    activityQueue_.reset();
    resumeContext_.reset();
    endTransaction();
}

void CNDScheduler::endTransaction() { transaction_.reset(); }

void CNDScheduler::cancelScheduledActivities() {
    queue_->async([self = shared_from_this()] { self->cancel(); });
}

// Drops the session without reporting it as finished. With currentActivity_ null, a completion or
// timeout that arrives later fails its identity check. The lists are cleared before
// tellProgressState(), which derives the state from them.
void CNDScheduler::cancel() {
    if (currentActivity_)
        currentActivity_->setDelegate({});
    currentActivity_.reset();
    resumeContext_.reset();
    if (activityQueue_)
        activityQueue_->clear();
    platform::NotificationCenter::defaultCenter().post(CNDSchedulerDidCancelNotification);
    tellProgressState();
    endTransaction();
}

void CNDScheduler::clearCurrentResumeContext() {
    queue_->async([self = shared_from_this()] {
        self->cancel();
        log().log(5, "Clearing resume context and removing all pending activities.");
    });
}

void CNDScheduler::addProgressDelegate(std::weak_ptr<CNDProgressDelegate> delegate) {
    queue_->async([self = shared_from_this(), delegate = std::move(delegate)] {
        self->progressDelegates_.push_back(delegate);
    });
}

// The raw pointer serves for comparison and is not dereferenced, so the delegate may be gone by
// the time the block runs; its expired entry is then removed as well.
void CNDScheduler::removeProgressDelegate(const CNDProgressDelegate *delegate) {
    queue_->async([self = shared_from_this(), delegate] {
        std::erase_if(self->progressDelegates_, [&](const auto &held) {
            auto locked = held.lock();
            return !locked || locked.get() == delegate;
        });
    });
}

void CNDScheduler::addSchedulingObserver(std::weak_ptr<CNDSchedulingObserver> observer) {
    queue_->sync([&] { observers_.push_back(observer); });
}

// Takes the list on the queue but calls the block on the caller's thread, so the block may itself
// use methods that wait for queue_.
void CNDScheduler::enumerateSchedulingObservers(const std::function<void(CNDSchedulingObserver &)> &block) {
    auto observers = queue_->syncResult([&] { return observers_; });
    for (const auto &held : observers)
        if (auto observer = held.lock())
            block(*observer);
}

// progressState() runs the provider in the middle of queue work, so the provider must not wait on
// this scheduler.
void CNDScheduler::setDeviceSyncStateProvider(std::function<std::optional<uint64_t>()> provider) {
    queue_->sync([&] { deviceSyncState_ = std::move(provider); });
}

// The order of the tests sets the precedence: queued activities win over a pending resume context,
// which wins over the device's own state. A missing provider, or one that returns nothing, ends in
// none.
int64_t CNDScheduler::progressState() {
    if (activityQueue_ && !activityQueue_->empty())
        return kCNDProgressStateActive;
    if (resumeContext_.hasPendingActivityInfos())
        return kCNDProgressStatePending;
    if (deviceSyncState_ && deviceSyncState_() == kCNYDeviceSyncStateComplete)
        return kCNDProgressStateComplete;
    return kCNDProgressStateNone;
}

float CNDScheduler::totalProgress() {
    if (progressState() == kCNDProgressStateComplete)
        return 1.0f;
    if (progress_ && progress_->totalActivityCount > 0)
        return (static_cast<float>(progress_->completedActivityCount) + progress_->activityProgress) /
               static_cast<float>(progress_->totalActivityCount);
    return 0;
}

void CNDScheduler::tellProgressState() {
    const int64_t state = progressState();
    eachProgressDelegate(
        [&](CNDProgressDelegate &delegate) { delegate.schedulerDidChangeProgressState(*this, state); });
}

CNDSchedulerState CNDScheduler::getCurrentState() {
    return queue_->syncResult([&] {
        CNDSchedulerState state;
        state.progressState = progressState();
        if (currentActivity_)
            state.currentActivity = currentActivity_->activityInfo();
        state.activityProgress = progress_ ? progress_->activityProgress : 0;
        state.totalProgress = totalProgress();
        return state;
    });
}

bool CNDScheduler::holdsTransaction() {
    return queue_->syncResult([&] { return static_cast<bool>(transaction_); });
}

CNDResumeContext CNDScheduler::resumeContext() {
    return queue_->syncResult([&] { return resumeContext_; });
}

void CNDScheduler::activityDidCompleteSending(CNDActivity &activity) {
    queue_->async([self = shared_from_this(), held = activity.shared_from_this()] {
        if (held != self->currentActivity_)
            return;
        self->eachObserver([&](CNDSchedulingObserver &observer) {
            observer.schedulerActivityDidCompleteSending(*self, *held);
        });
    });
}

// Unlike activityDidCompleteSending(), this passes the report on even when the activity is not the
// current one.
void CNDScheduler::logActivityDidCompleteSending(CNDActivity &activity) {
    queue_->async([self = shared_from_this(), held = activity.shared_from_this()] {
        self->eachObserver([&](CNDSchedulingObserver &observer) {
            observer.schedulerActivityDidCompleteSending(*self, *held);
        });
    });
}

void CNDScheduler::activityDidUpdateProgress(CNDActivity &activity, float progress) {
    queue_->async([self = shared_from_this(), held = activity.shared_from_this(), progress] {
        if (held != self->currentActivity_)
            return;
        // Tested before the clamp, which would let NaN through because its comparisons fail, and
        // the total would then be NaN too. Other values are brought into range, so 1.3 becomes 1.
        if (std::isnan(progress)) {
            log().log(3, "Current progress is NAN");
            return;
        }
        if (!self->progress_)
            self->progress_ = CNDProgress{};
        self->progress_->activityProgress = std::clamp(progress, 0.0f, 1.0f);
        const float activityProgress = self->progress_->activityProgress;
        const float total = self->totalProgress();
        self->eachProgressDelegate([&](CNDProgressDelegate &delegate) {
            delegate.schedulerDidUpdateActivityProgress(*self, activityProgress, total);
        });
        self->applyDryRunTermination();
    });
}

// In a dry run, may end the process once the chosen number of activities has completed. The draw
// is repeated on progress reports: with a count of 2, a report from the third activity has about
// an even chance of exiting with status 1.
void CNDScheduler::applyDryRunTermination() {
    if (!options_ || !options_->dryRun || options_->terminationJobCount == kCNYNoTerminationJobCount ||
        !progress_ ||
        static_cast<int64_t>(progress_->completedActivityCount) != options_->terminationJobCount)
        return;
    if (std::rand() % 2 == 1) {
        if (settings_.exit)
            settings_.exit(1);
        else
            platform::process::exit(1);
    }
}
