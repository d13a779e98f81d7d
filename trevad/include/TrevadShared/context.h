// What the steps of a roll share in one process: the status, the data volume's identifier, the
// device facts the notifications keep (changed off the roll queue, so atomic), and how to start a
// pass. The migration flag and semaphore are the shared source's own variables.
#pragma once

#include <TrevadShared/status_store.h>

#include <dispatch/queue.h>
#include <dispatch/semaphore.h>
#include <foundation/notification_center.h>

#include <atomic>
#include <functional>

namespace trevad {

extern const char *const TVDErrorDomain;
// Set by the MigrateAB command while it waits; read by the file-key roll at each type and file.
extern std::atomic<bool> isMigratorRun;
// Signalled by the file-key roll at the end of class B while a migration waits.
platform::Semaphore &migrationSemaphore();

struct TrevadContext {
    explicit TrevadContext(StatusStore &s) : status(s) {}
    ~TrevadContext();
    TrevadContext(const TrevadContext &) = delete;
    TrevadContext &operator=(const TrevadContext &) = delete;
    StatusStore &status;
    uint64_t volumeID = 0;
    std::atomic<int> lockState{1};
    std::atomic<int> unlockedSinceBoot{0};
    std::atomic<bool> externalPower{false};
    std::atomic<bool> lowDisk{false};
    std::atomic<bool> onLockScreen{false};
    // Queues a pass on the roll queue (none: nothing).
    std::function<void()> startPass;
    // The daemon's queues (none in a single-threaded run: work runs in place).
    platform::QueueRef rollQueue;
    platform::QueueRef statusQueue;
    // The identity observers, made once for the context (the process).
    platform::ObserverToken messagingObserver;
    int pairingToken = -1;
    std::atomic<int> observerRegistrations{0};

    void requestPass() const {
        if (startPass)
            startPass();
    }
    bool unlockedNow() const { return lockState == 0 || lockState == 3; }
};

} // namespace trevad
