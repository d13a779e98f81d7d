// CNDSyncInitiator: while the initial sync is due (state 1 or 2) and the device has been unlocked
// since boot, asks the daemon's own connection endpoint for a session; when a full session completes
// while it holds its connection, marks the state complete.
//
// Invariants: the connection is read and written on the initiator's queue. A completed session that
// named jobs or was a dry run marks nothing: the initiator drops its connection and asks again, so a
// request refused meanwhile is repeated.
#pragma once

#include <concordeld/sync_state.h>

#include <Concordel/clients.h>

#include <dispatch/queue.h>
#include <foundation/notification_center.h>

#include <functional>
#include <memory>

struct CNDSyncInitiatorSettings {
    std::shared_ptr<CNDSyncStateManager> manager;
    // Makes the connection that asks for the sync (the framework's CNYConnection by default).
    std::function<std::shared_ptr<CNYConnection>(std::weak_ptr<CNYConnectionDelegate>)> connect;
};

class CNDSyncInitiator : public CNYConnectionDelegate, public std::enable_shared_from_this<CNDSyncInitiator> {
public:
    static std::shared_ptr<CNDSyncInitiator> make(CNDSyncInitiatorSettings settings);
    ~CNDSyncInitiator() override;

    void startSyncIfNeeded();
    // Tests: whether a sync it asked for is under way.
    bool hasConnection();
    const platform::QueueRef &queue() const { return queue_; }

    void connectionDidBecomeInvalid(CNYConnection &) override {}

private:
    explicit CNDSyncInitiator(CNDSyncInitiatorSettings settings);
    void start();
    void startIfNeeded();
    void schedulerDidComplete(const platform::Notification &notification);

    CNDSyncInitiatorSettings settings_;
    const platform::QueueRef queue_;
    std::shared_ptr<CNYConnection> connection_;
    std::vector<platform::ObserverToken> observers_;
    std::unique_ptr<CNDFirstUnlockWatch> unlockWatch_;
};
