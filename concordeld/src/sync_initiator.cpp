/*
 * Starts a device sync when the stored state calls for one and records the outcome when the
 * scheduler finishes. Checks run at start, on a sync state change and on first unlock, and go
 * through startIfNeeded() on queue_, which opens a connection if a sync is due. connection_
 * doubles as the mark of a sync under way, so it blocks further checks until a completed or
 * cancelled session drops it. A full session sets the state to complete, while a partial one leads
 * to another check.
 */
#include <concordeld/sync_initiator.h>

#include <concordeld/scheduler.h>

#include <Concordel/framework.h>
#include <Dormath/key_bag.h>
#include <Helmkit/log.h>

#include <foundation/log.h>

namespace {

Helmkit::Log &log() { return CNYLogInitIfNeeded(); }

} // namespace

std::shared_ptr<CNDSyncInitiator> CNDSyncInitiator::make(CNDSyncInitiatorSettings settings) {
    auto initiator = std::shared_ptr<CNDSyncInitiator>(new CNDSyncInitiator(std::move(settings)));
    initiator->start();
    return initiator;
}

CNDSyncInitiator::CNDSyncInitiator(CNDSyncInitiatorSettings settings)
    : settings_(std::move(settings)),
      queue_(platform::Queue::serial("com.corvane.concordeld.syncinitiator")) {
    if (!settings_.connect)
        settings_.connect = [](std::weak_ptr<CNYConnectionDelegate> delegate) {
            return CNYConnection::make(std::move(delegate));
        };
}

CNDSyncInitiator::~CNDSyncInitiator() = default;

void CNDSyncInitiator::start() {
    log().log(7, "Initializing CNDSyncInitiator");
    std::weak_ptr<CNDSyncInitiator> weak = weak_from_this();
    auto &center = platform::NotificationCenter::defaultCenter();
    // The observers are in place before the first check at the end of start(), so a state change
    // in between is not missed. They hold the initiator weakly and do not keep it alive.
    observers_.push_back(center.addObserver(CNDSchedulerDidCompleteNotification, nullptr,
                                            [weak](const platform::Notification &notification) {
                                                if (auto self = weak.lock())
                                                    self->schedulerDidComplete(notification);
                                            }));
    observers_.push_back(center.addObserver(CNDSchedulerDidCancelNotification, nullptr,
                                            [weak](const platform::Notification &) {
                                                auto self = weak.lock();
                                                if (!self)
                                                    return;
                                                log().log(5, "CNDSyncInitiator - scheduler did cancel");
                                                // connection_ belongs to queue_, so it is dropped
                                                // there. A cancel makes no new check of its own.
                                                self->queue_->async([self] { self->connection_.reset(); });
                                            }));
    observers_.push_back(center.addObserver(CNDDeviceSyncStateDidChangeNotification, nullptr,
                                            [weak](const platform::Notification &) {
                                                if (auto self = weak.lock())
                                                    self->startSyncIfNeeded();
                                            }));
    unlockWatch_ = std::make_unique<CNDFirstUnlockWatch>("CNDSyncInitiator", queue_, [weak] {
        if (auto self = weak.lock())
            self->startSyncIfNeeded();
    });
    startSyncIfNeeded();
}

void CNDSyncInitiator::startSyncIfNeeded() {
    queue_->async([self = shared_from_this()] { self->startIfNeeded(); });
}

bool CNDSyncInitiator::hasConnection() {
    return queue_->syncResult([&] { return static_cast<bool>(connection_); });
}

void CNDSyncInitiator::startIfNeeded() {
    if (connection_) {
        log().log(7, "CNDSyncInitiator - not starting sync because we arleady have a connection");
        return;
    }
    const CNDDeviceSyncState state = settings_.manager->syncState();
    log().logf(7, "Checking needs sync for state %@", state.description());
    bool needed = false;
    // A state of in progress without a connection means an earlier sync did not reach its end, so
    // it is started again.
    if (state.syncState == kCNYDeviceSyncStateInProgress) {
        log().log(5, "needs sync because we were in progress");
        needed = true;
    } else if (state.syncState == kCNYDeviceSyncStateNotStarted) {
        log().log(5, "needs sync because we are paired but haven't started sync");
        needed = true;
    }
    bool possible = true;
    // Any result other than 1 holds the sync back; the unlock watch set up in start() brings a new
    // check later.
    if (Dormath::DMHDeviceUnlockedSinceBoot() != 1) {
        log().log(5, "Can't sync because device has not been unlocked since boot.");
        possible = false;
    }
    if (state.syncState == kCNYDeviceSyncStateUnknown) {
        log().log(5, "Can't sync because the sync state manager doesn't have a known state.");
        possible = false;
    }
    if (!needed || !possible) {
        log().log(5, "CNDSyncInitiator - startSyncIfNeeded - didn't need sync.");
        return;
    }
    log().log(5, "CNDSyncInitiator needs sync.");
    // The initiator is passed weakly, since it owns the connection and a strong reference back
    // would keep both alive.
    connection_ = settings_.connect(weak_from_this());
    connection_->startSync();
}

void CNDSyncInitiator::schedulerDidComplete(const platform::Notification &notification) {
    auto options = CNYSyncOptions::decode(notification.userInfo[kCNDSchedulerOptionsKey]);
    // A job list, even an empty one, or a dry run does not stand for the whole sync, so such a
    // session must not be recorded as complete. Options that do not decode count as a full
    // session.
    const bool fullSession = !options || (!options->jobs && !options->dryRun);
    // On the posting thread, before the scheduler removes the session's file: a daemon killed after
    // that finds the state complete rather than a session to run again.
    queue_->sync([&] {
        // The posting thread waits for this block, so work on queue_ must not in turn wait for the
        // scheduler's queue. Without a connection there is no sync to close here, and the stored
        // state stays as it is.
        if (!connection_)
            return;
        log().log(5, "CNDSyncInitiator - scheduler did complete");
        connection_.reset();
        if (!fullSession) {
            // Queued, so the check runs after this block; with the connection gone it can start a
            // sync that is still due.
            queue_->async([self = shared_from_this()] { self->startIfNeeded(); });
            return;
        }
        const CNDDeviceSyncState current = settings_.manager->syncState();
        // The pairing ID is carried over, so the state stays tied to the same device.
        CNDDeviceSyncState next{current.pairingID, kCNYDeviceSyncStateComplete};
        if (!current.pairingID) {
            platform::log::toSystemLog(platform::log::Level::Error, "concordeld",
                                       "CNYConnection become invalid while no device is connected... This "
                                       "shouldn't happen.");
            next = CNDDeviceSyncState{std::nullopt, kCNYDeviceSyncStateNoPairedDevice};
        }
        settings_.manager->setSyncStateAndWait(next);
    });
}
