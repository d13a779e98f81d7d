// CNDScheduler: runs a sync session's activities strictly one after another, each with a time-out
// and at most three starts, saving what is left after every activity so that a restarted daemon
// resumes; reports to progress delegates and scheduling observers and announces the end.
//
// Invariants:
// - Everything runs on the scheduler's serial queue; the waiting operations must not be called from
//   it (nor from a listener's callback, which runs on it).
// - A request while an activity waits or runs is refused (NO, three level-4 lines): no service gets
//   two begins.
// - Answers of an activity that is no longer current (superseded, cancelled, timed out) are ignored.
// - The session's XPC transaction is held from an accepted request until completion or
//   cancellation, and ended once.
// - Listeners are held weakly and called in the order they were added.
#pragma once

#include <concordeld/activity.h>
#include <concordeld/resume_context.h>

#include <Concordel/sync_options.h>

#include <dispatch/queue.h>
#include <foundation/notification_center.h>
#include <xpc/service.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CNDScheduler;

inline constexpr const char *CNDSchedulerDidCompleteNotification = "CNDSchedulerDidCompleteNotification";
inline constexpr const char *CNDSchedulerDidCancelNotification = "CNDSchedulerDidCancelNotification";
// The completion notification's user information: the completed session's coded options.
inline constexpr const char *kCNDSchedulerOptionsKey = "options";
inline constexpr const char *kCNDDefaultsDomain = "com.corvane.concordel";
inline constexpr double kCNDDefaultActivityTimeout = 300;
inline constexpr uint64_t kCNDMaximumInterruptions = 3;
inline constexpr int64_t kCNDTooManyInterruptionsCode = 42;

class CNDSchedulingObserver {
public:
    virtual ~CNDSchedulingObserver() = default;
    virtual void schedulerDidStartSession(CNDScheduler &, size_t /*activityCount*/, bool /*resuming*/) {}
    virtual void schedulerDidStartActivity(CNDScheduler &, CNDActivity &) {}
    virtual void schedulerActivityDidCompleteSending(CNDScheduler &, CNDActivity &) {}
    virtual void schedulerDidFinishActivity(CNDScheduler &, CNDActivity &, bool /*success*/,
                                            const std::optional<platform::Error> & /*error*/) {}
    virtual void schedulerDidFinishSession(CNDScheduler &) {}
};

class CNDProgressDelegate {
public:
    virtual ~CNDProgressDelegate() = default;
    virtual void schedulerDidFinishActivity(CNDScheduler &,
                                            const std::optional<CNYActivityInfo> & /*finished*/,
                                            const std::optional<platform::Error> & /*error*/,
                                            const std::optional<CNYActivityInfo> & /*next*/) {}
    virtual void schedulerDidUpdateActivityProgress(CNDScheduler &, float /*activityProgress*/,
                                                    float /*totalProgress*/) {}
    virtual void schedulerDidComplete(CNDScheduler &) {}
    virtual void schedulerDidChangeProgressState(CNDScheduler &, int64_t /*state*/) {}
};

// Progress states.
inline constexpr int64_t kCNDProgressStateNone = 0;
inline constexpr int64_t kCNDProgressStatePending = 1;
inline constexpr int64_t kCNDProgressStateActive = 2;
inline constexpr int64_t kCNDProgressStateComplete = 3;

struct CNDSchedulerState {
    int64_t progressState = kCNDProgressStateNone;
    std::optional<CNYActivityInfo> currentActivity;
    float activityProgress = 0;
    float totalProgress = 0;
};

struct CNDSchedulerSettings {
    std::string resumeContextURL;
    CNDPrelauncher prelauncher = CNDDurnipPrelauncher();
    // What the dry-run termination calls (the process's exit by default).
    std::function<void(int)> exit;
};

// The descriptions of a folder in listing order (hidden entries and files other than ".plist"
// skipped, rejected files skipped; a missing folder gives none).
std::vector<CNYActivityInfo> CNDLoadActivityInfos(const std::string &directory);
// Sorted by the labels' positions in `preferred` (a later duplicate wins; unlisted labels last).
std::vector<CNYActivityInfo> CNDOrderActivityInfos(std::vector<CNYActivityInfo> infos,
                                                   const std::vector<std::string> &preferred);
// The time-out of an activity: its description's when above 0, else the defaults' "activityTimeout"
// (missing, 0 or not a finite number: 300 s).
double CNDTimeoutForActivity(const CNYActivityInfo &info);

class CNDScheduler : public CNDActivityDelegate, public std::enable_shared_from_this<CNDScheduler> {
public:
    static std::shared_ptr<CNDScheduler> make(CNDSchedulerSettings settings);
    ~CNDScheduler() override;

    bool scheduleActivitiesWithOptions(const CNYSyncOptions &options);
    void cancelScheduledActivities();
    void clearCurrentResumeContext();
    void addProgressDelegate(std::weak_ptr<CNDProgressDelegate> delegate);
    void removeProgressDelegate(const CNDProgressDelegate *delegate);
    void addSchedulingObserver(std::weak_ptr<CNDSchedulingObserver> observer);
    void enumerateSchedulingObservers(const std::function<void(CNDSchedulingObserver &)> &block);
    CNDSchedulerState getCurrentState();
    // Where the progress state reads the device sync state (none: unknown).
    void setDeviceSyncStateProvider(std::function<std::optional<uint64_t>()> provider);
    void logActivityDidCompleteSending(CNDActivity &activity);

    const platform::QueueRef &queue() const { return queue_; }
    // Tests: whether the session's transaction is held, and the context as it stands.
    bool holdsTransaction();
    CNDResumeContext resumeContext();

    void activityDidCompleteSending(CNDActivity &activity) override;
    void activityDidUpdateProgress(CNDActivity &activity, float progress) override;

private:
    explicit CNDScheduler(CNDSchedulerSettings settings);
    void start();
    bool schedule(const CNYSyncOptions &options);
    void moveToNextActivity();
    void startActivity(const std::shared_ptr<CNDActivity> &activity);
    void armTimeout(const std::shared_ptr<CNDActivity> &activity);
    void finishActivity(const std::shared_ptr<CNDActivity> &activity, bool success,
                        const std::optional<platform::Error> &error);
    void handleInterruption(const std::shared_ptr<CNDActivity> &activity);
    void completeSession();
    void cancel();
    void saveResumeContext();
    int64_t progressState();
    float totalProgress();
    void tellProgressState();
    void endTransaction();
    void applyDryRunTermination();
    template <typename F> void eachProgressDelegate(F &&call);
    template <typename F> void eachObserver(F &&call);

    const CNDSchedulerSettings settings_;
    const platform::QueueRef queue_;
    std::vector<std::weak_ptr<CNDProgressDelegate>> progressDelegates_;
    std::vector<std::weak_ptr<CNDSchedulingObserver>> observers_;
    std::optional<std::vector<std::shared_ptr<CNDActivity>>> activityQueue_;
    std::shared_ptr<CNDActivity> currentActivity_;
    std::optional<platform::Error> activityError_;
    std::optional<CNDProgress> progress_;
    std::optional<CNYSyncOptions> options_;
    CNDResumeContext resumeContext_;
    std::vector<platform::Value> testInputs_;
    size_t nextTestInput_ = 0;
    std::unique_ptr<platform::xpc::Transaction> transaction_;
    std::function<std::optional<uint64_t>()> deviceSyncState_;
    platform::ObserverToken unpairObserver_;
    platform::ObserverToken availableObserver_;
};
