// The wrist-visible sync summary: CNYCuffetSyncState (the running activity's label, a percentage and
// a coarse state) and CNDCuffetSyncStateObserver, which follows the daemon's own progress endpoint
// and publishes each new summary under "CNYCuffetSyncState" of the domain "com.corvane.concordel",
// which the preference sync carries to the wrist device.
//
// Invariants: equal summaries are published once; a summary that arrives while the device sync
// state is unknown is dropped unless it says the sync is complete.
#pragma once

#include <Concordel/progress_observer.h>

#include <dispatch/queue.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char *kCNYCuffetSyncStateKey = "CNYCuffetSyncState";
inline constexpr const char *kCNYCuffetSyncStateDomain = "com.corvane.concordel";
inline constexpr const char *CNYCuffetSyncStateChangedNotification = "CNYCuffetSyncStateChangedNotification";

class CNYCuffetSyncState {
public:
    CNYCuffetSyncState(std::optional<std::string> activityLabel, int64_t globalProgress,
                       uint64_t syncProgressState);
    explicit CNYCuffetSyncState(const platform::Value &plist);

    const std::optional<std::string> &activityLabel() const { return activityLabel_; }
    int64_t globalProgress() const { return globalProgress_; }
    uint64_t syncProgressState() const { return syncProgressState_; }
    uint64_t version() const { return version_; }

    platform::Value plistRepresentation() const;
    // The version is not compared.
    bool operator==(const CNYCuffetSyncState &other) const;
    size_t hash() const;
    std::string description() const;

    // The summary of a progress observer's state, total progress and label.
    static CNYCuffetSyncState derive(int64_t observerState, double totalProgress,
                                     const std::optional<std::string> &label);

private:
    std::optional<std::string> activityLabel_;
    int64_t globalProgress_ = 0;
    uint64_t syncProgressState_ = 0;
    uint64_t version_ = 1;
};

struct CNDCuffetSyncStateObserverSettings {
    // The device sync state's value (none: unknown).
    std::function<std::optional<uint64_t>()> deviceSyncState;
    // Writes the property list under the key and asks the preference sync to send it (by default
    // through the domain accessor and the preferences manager).
    std::function<void(const platform::Value &plist)> publish;
    // Whether to follow the daemon's progress endpoint (tests feed update() themselves).
    bool observeProgressEndpoint = true;
};

class CNDCuffetSyncStateObserver : public CNYProgressObserverDelegate,
                                   public std::enable_shared_from_this<CNDCuffetSyncStateObserver> {
public:
    static std::shared_ptr<CNDCuffetSyncStateObserver> make(CNDCuffetSyncStateObserverSettings settings);
    ~CNDCuffetSyncStateObserver() override;

    // On the observer's queue.
    void update(int64_t observerState, double totalProgress, const std::optional<std::string> &label);
    const platform::QueueRef &queue() const { return queue_; }

    void progressObserverDidChangeState(CNYProgressObserver &observer) override { handle(observer); }
    void progressObserverDidChangeProgress(CNYProgressObserver &observer) override { handle(observer); }
    void progressObserverDidFinishActivity(CNYProgressObserver &observer, const std::optional<std::string> &,
                                           const std::optional<platform::Error> &) override {
        handle(observer);
    }

private:
    explicit CNDCuffetSyncStateObserver(CNDCuffetSyncStateObserverSettings settings);
    void handle(CNYProgressObserver &observer);

    CNDCuffetSyncStateObserverSettings settings_;
    const platform::QueueRef queue_;
    std::shared_ptr<CNYProgressObserver> progressObserver_;
    std::optional<CNYCuffetSyncState> published_;
};
