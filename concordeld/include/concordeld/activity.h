// CNDActivity: one activity of a session, run by the XPC service its description names: an optional
// application launched in the background first, then beginSyncWithOptions:completion: on the
// service, whose progress and end of sending are passed to the delegate.
//
// Invariants:
// - beginSync runs on the activity's queue; the completion and the interruption handler run there
//   too. For one begin the completion is called at most once, and never after an interruption.
// - An interruption (unreachable or crashed service, failed prelaunch) adds one to the count, which
//   is never reset, and leaves the connection as it is: after a crash the next begin reuses it (the
//   service is launched again), after an invalidation the next begin opens a new one.
// - The reply closes the connection after the completion has run.
#pragma once

#include <Concordel/activity_info.h>
#include <Concordel/sync_options.h>

#include <dispatch/queue.h>
#include <foundation/error.h>
#include <xpc/interface.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CNDActivity;

class CNDActivityDelegate {
public:
    virtual ~CNDActivityDelegate() = default;
    virtual void activityDidCompleteSending(CNDActivity &activity) = 0;
    virtual void activityDidUpdateProgress(CNDActivity &activity, float progress) = 0;
};

// Opens an application without bringing it forward; the result is an error or none.
using CNDPrelauncher = std::function<void(const std::string &bundleIdentifier,
                                          std::function<void(std::optional<platform::Error>)>)>;
// The app-lifecycle service's open with {ActivateSuspended: YES}.
CNDPrelauncher CNDDurnipPrelauncher();

class CNDActivity : public std::enable_shared_from_this<CNDActivity> {
public:
    using Completion = std::function<void(bool success, const std::optional<platform::Error> &error)>;
    using InterruptionHandler = std::function<void(const platform::Error &error)>;

    static std::shared_ptr<CNDActivity> make(CNYActivityInfo info, platform::QueueRef queue,
                                             CNDPrelauncher prelauncher = CNDDurnipPrelauncher());
    ~CNDActivity();

    const CNYActivityInfo &activityInfo() const { return info_; }
    void setDelegate(std::weak_ptr<CNDActivityDelegate> delegate);
    uint64_t interruptionCount() const { return interruptions_.load(); }
    bool hasConnection() const { return static_cast<bool>(connection_); }
    std::string description() const;

    void beginSync(const CNYSyncOptions &options, Completion completion, InterruptionHandler interruption);

    // From the service, on the connection's thread.
    void progressDelegateDidCompleteSending();
    void progressDelegateDidUpdateProgress(double progress);

private:
    CNDActivity(CNYActivityInfo info, platform::QueueRef queue, CNDPrelauncher prelauncher);
    void openConnectionIfNeeded();
    void send(const CNYSyncOptions &options, Completion completion, InterruptionHandler interruption);
    void interrupt(const platform::Error &error, const InterruptionHandler &handler);
    std::shared_ptr<CNDActivityDelegate> delegate() const;

    const CNYActivityInfo info_;
    const platform::QueueRef queue_;
    const CNDPrelauncher prelauncher_;
    std::atomic<uint64_t> interruptions_{0};
    mutable std::mutex mutex_;
    std::weak_ptr<CNDActivityDelegate> delegate_;
    std::shared_ptr<platform::xpc::InterfaceConnection> connection_; // on the queue
};
