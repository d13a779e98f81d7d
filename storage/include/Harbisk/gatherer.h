// One run of the statistics task: the data volume's totals, then a worker thread that asks the
// volume for its histograms while the device is locked (on the set-top product, while it is in its
// background state), stopping as soon as that ends; what was gathered until then is kept.
//
// Invariants:
// - A failed volume query or statistics read leaves its metrics out (never 0); a failed request
//   leaves its own out and the later steps still run.
// - The state handler signals (SIGUSR1) only a worker that still runs; the worker keeps SIGUSR1
//   blocked except inside a request, so a signal sent between two steps interrupts nothing and the
//   worker stops before the next one, and one sent as a request begins interrupts that request.
// - A failed notification registration or state read runs no histogram step.
#pragma once

#include <Harbisk/metrics.h>

#include <xpc/activity.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>

namespace Harbisk {

inline constexpr const char *kVolumePath = "/private/var";
inline constexpr const char *kLockStateNotification = "com.corvane.gantrey.lockstate";
inline constexpr const char *kBackgroundStateNotification = "com.corvane.lumbrel.backgroundstate";
inline constexpr const char *kWorkerQueueLabel = "com.corvane.FSInfo";

// The state notification by device class: the background state on "Lumbrel", the lock state
// otherwise.
std::string stateNotificationName();

class Gatherer {
public:
    Gatherer();
    Metrics gather();

    // What the worker and the state handler share; the handler holds it too, so one that comes
    // late finds it still there (with no worker to signal).
    struct RunState {
        std::atomic<bool> running{false};
        std::atomic<bool> aborted{false};
        std::mutex workerMutex;
        std::optional<pthread_t> worker;
    };

private:
    std::shared_ptr<RunState> state_;
};

// The activity's run handler: on "run", gathers and hands every metric to the analytics store as a
// scalar; any other state does nothing.
void runActivity(const platform::xpc::ActivityRef &activity);
// Sets each metric's scalar in the analytics store.
void reportMetrics(const Metrics &metrics);

} // namespace Harbisk
