// CNYSyncCoordinator: the activity side of a paired sync. It serves the activity's mach service,
// turns the daemon's begin into a start command to its delegate and passes progress, the end of
// sending and the completion back; the completion answers the begin with success.
//
// Invariants:
// - Only peers holding the entitlement "com.corvane.concordel.scheduler" are served; another is
//   invalidated before any call and logged with its pid and executable.
// - Reports go to the connection of the begin outstanding; while none is, they are dropped and
//   logged, so the daemon never hears of a sync it did not start. A begin is answered once.
// - The delegate is held weakly and called on the coordinator's queue.
#pragma once

#include <Concordel/sync_options.h>

#include <dispatch/queue.h>
#include <xpc/interface.h>
#include <xpc/listener.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

inline constexpr const char *kCNYSchedulerEntitlement = "com.corvane.concordel.scheduler";

class CNYSyncCoordinator;

class CNYSyncCoordinatorDelegate {
public:
    virtual ~CNYSyncCoordinatorDelegate() = default;
    virtual void syncCoordinatorDidReceiveStartSyncCommand(CNYSyncCoordinator &coordinator) = 0;
};

class CNYSyncCoordinator : public std::enable_shared_from_this<CNYSyncCoordinator> {
public:
    // Listens on `serviceName` at once; a name that cannot be served is logged and nothing arrives.
    static std::shared_ptr<CNYSyncCoordinator> syncCoordinatorWithServiceName(const std::string &serviceName);
    ~CNYSyncCoordinator();

    const std::string &serviceName() const { return serviceName_; }
    void setDelegate(const std::shared_ptr<CNYSyncCoordinatorDelegate> &delegate);
    // The options of the begin outstanding, or none.
    std::optional<CNYSyncOptions> currentOptions() const;

    void reportProgress(double progress);
    void syncDidCompleteSending();
    // Answers the outstanding begin with success.
    void syncDidComplete();

    explicit CNYSyncCoordinator(std::string serviceName);

private:
    struct Begin;
    void accept(const platform::xpc::ConnectionRef &connection);
    void begin(const std::shared_ptr<platform::xpc::InterfaceConnection> &connection,
               const platform::xpc::Invocation &call);
    // The outstanding begin's connection, or none with the drop logged.
    std::shared_ptr<platform::xpc::InterfaceConnection> reportTarget(const char *what) const;

    const std::string serviceName_;
    platform::QueueRef queue_;
    std::shared_ptr<platform::xpc::Listener> listener_;
    mutable std::mutex mutex_;
    std::weak_ptr<CNYSyncCoordinatorDelegate> delegate_;
    std::vector<std::shared_ptr<platform::xpc::InterfaceConnection>> connections_;
    std::shared_ptr<Begin> outstanding_;
};
