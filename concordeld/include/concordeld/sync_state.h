// CNDDeviceSyncState and CNDSyncStateManager: whether the paired wrist device has had its initial
// sync, kept per pairing in the storage folder, published to the platform, answered to the raw
// query service and announced in the process.
//
// Invariants:
// - The state is read and written on the manager's queue; syncState() waits for it.
// - A stored state that is protected and cannot be read yet is 4 (unknown) and never saved; the
//   first unlock reloads the file.
// - Every change is announced: DidChange always, DidBecomeAvailable for a value other than 4, and
//   the value handed to CNYSetDeviceSyncState.
#pragma once

#include <dispatch/queue.h>
#include <foundation/value.h>
#include <xpc/listener.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char *CNDDeviceSyncStateDidChangeNotification =
    "CNDDeviceSyncStateDidChangeNotification";
inline constexpr const char *CNDDeviceSyncStateDidBecomeAvailableNotification =
    "CNDDeviceSyncStateDidBecomeAvailableNotification";
inline constexpr const char *kCNDDaemonDefaultsDomain = "com.corvane.concordeld";
inline constexpr const char *kCNDLegacySyncStateKey = "CNDDeviceSyncStateData";

struct CNDDeviceSyncState {
    std::optional<std::string> pairingID;
    uint64_t syncState = 0;

    static constexpr const char *kClassName = "CNDDeviceSyncState";
    platform::Value encoded() const;
    static std::optional<CNDDeviceSyncState> decode(const platform::Value &coded);
    std::string description() const;
    bool operator==(const CNDDeviceSyncState &) const = default;
};

struct CNDSyncStateManagerSettings {
    std::string storageFolder;
    // The registry's current pairing identifier (none: not paired).
    std::function<std::optional<std::string>()> pairingID;
    // Whether to serve the query service.
    bool serveQueries = true;
};

class CNDSyncStateManager : public std::enable_shared_from_this<CNDSyncStateManager> {
public:
    static std::shared_ptr<CNDSyncStateManager> make(CNDSyncStateManagerSettings settings);
    ~CNDSyncStateManager();

    CNDDeviceSyncState syncState();
    void setSyncState(CNDDeviceSyncState state);
    // The same, returning once the state is saved and announced.
    void setSyncStateAndWait(CNDDeviceSyncState state);
    std::string syncStatePersistentURL() const { return settings_.storageFolder + "/syncState.state"; }
    const platform::QueueRef &queue() const { return queue_; }

private:
    explicit CNDSyncStateManager(CNDSyncStateManagerSettings settings);
    void load();
    std::optional<CNDDeviceSyncState> legacyState();
    void apply(CNDDeviceSyncState state, bool save);
    void serve();
    void answer(const platform::xpc::ConnectionRef &connection, const platform::xpc::Message &message);

    const CNDSyncStateManagerSettings settings_;
    const platform::QueueRef queue_;
    CNDDeviceSyncState state_;
    std::unique_ptr<class CNDFirstUnlockWatch> unlockWatch_;
    platform::xpc::ListenerRef listener_;
    std::vector<platform::xpc::ConnectionRef> clients_; // on the queue
};

// Registers `onUnlock` for the first unlock on `queue` unless the device has been unlocked since boot
// (the registration is then removed at once); each arrival removes it once the device is unlocked.
// `who` names the class in the log lines. Answers the token holder, which cancels on destruction.
class CNDFirstUnlockWatch {
public:
    CNDFirstUnlockWatch(std::string who, platform::QueueRef queue, std::function<void()> onUnlock);
    ~CNDFirstUnlockWatch();
    CNDFirstUnlockWatch(const CNDFirstUnlockWatch &) = delete;
    CNDFirstUnlockWatch &operator=(const CNDFirstUnlockWatch &) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
};
