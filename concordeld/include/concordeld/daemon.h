// CNDaemon: the paired-sync daemon's start-up and its three endpoints. The tool endpoint needs
// "com.corvane.concordel.tool", the connection endpoint "com.corvane.concordel.client" (refused
// without a line); the progress endpoint takes everyone and its served object checks
// "com.corvane.concordel.progressObserver" itself, keeping an unentitled client connected with empty
// answers.
#pragma once

#include <concordeld/cuffet_sync_state.h>
#include <concordeld/metrics.h>
#include <concordeld/scheduler.h>
#include <concordeld/sync_initiator.h>
#include <concordeld/sync_state.h>

#include <dispatch/queue.h>
#include <xpc/interface.h>
#include <xpc/listener.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct CNDaemonSettings {
    std::string storageFolder;
    CNDSchedulerSettings scheduler;
    CNDMetricsSinks sinks = CNDMetricsSinks::platformSinks();
    std::function<std::optional<std::string>()> pairingID;
    // The wrist summary's publication (none: the platform's preference sync).
    std::function<void(const platform::Value &plist)> publishSummary;
};

class CNDProgressDelegateConnection;

class CNDaemon : public std::enable_shared_from_this<CNDaemon> {
public:
    // The process's daemon, made from the registry's pairing store (fatal without one).
    static std::shared_ptr<CNDaemon> sharedInstance();
    static std::shared_ptr<CNDaemon> make(CNDaemonSettings settings);
    ~CNDaemon();
    // Runs the main run loop; does not return.
    [[noreturn]] void run();

    const std::shared_ptr<CNDScheduler> &scheduler() const { return scheduler_; }
    const std::shared_ptr<CNDSyncStateManager> &syncStateManager() const { return syncStateManager_; }
    const std::shared_ptr<CNDSyncInitiator> &syncInitiator() const { return syncInitiator_; }
    // Ends the listeners and drops the served objects (tests).
    void stop();

private:
    explicit CNDaemon(CNDaemonSettings settings);
    void start();
    platform::xpc::ListenerRef listen(const char *name,
                                      void (CNDaemon::*accept)(const platform::xpc::ConnectionRef &));
    void acceptTool(const platform::xpc::ConnectionRef &connection);
    void acceptClient(const platform::xpc::ConnectionRef &connection);
    void acceptProgress(const platform::xpc::ConnectionRef &connection);
    void hold(const std::shared_ptr<platform::xpc::InterfaceConnection> &connection);

    CNDaemonSettings settings_;
    const platform::QueueRef listenerQueue_;
    const platform::QueueRef notificationQueue_;
    std::shared_ptr<CNDScheduler> scheduler_;
    std::vector<std::shared_ptr<CNDSchedulingObserver>> loggers_;
    std::vector<platform::xpc::ListenerRef> listeners_;
    std::shared_ptr<CNDSyncStateManager> syncStateManager_;
    std::shared_ptr<CNDSyncInitiator> syncInitiator_;
    std::shared_ptr<CNDCuffetSyncStateObserver> cuffetSyncStateObserver_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<platform::xpc::InterfaceConnection>> connections_;
    std::vector<std::shared_ptr<CNDProgressDelegateConnection>> progressClients_;
};
