// The paired-device registry of this device: the wrist devices it knows (paired or not, in the
// order they were added), the active paired one, its pairing identifier and store folder, device
// properties with observers, and the pairing notifications.
//
// Invariants:
// - Every answer reflects the registry file as it is now: a call re-reads the file when it changed,
//   and so does the system-wide "com.corvane.farlo.registry.changed" that every writer posts.
// - One FRDevice object per device identifier for the life of the process; its values follow the file.
// - Changes found by a re-read are announced on the registry queue, in this order: property observers
//   (device, property, old value), then FRPairedDeviceRegistryDeviceDidUnpairNotification and
//   FRPairedDeviceRegistryDeviceDidPairNotification on the default notification centre with the
//   device's identifier under "deviceID".
// - Observers are held weakly.
#pragma once

#include <dispatch/queue.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace FarloRegistry {

inline constexpr const char *FRPairedDeviceRegistryDeviceDidPairNotification =
    "FRPairedDeviceRegistryDeviceDidPairNotification";
inline constexpr const char *FRPairedDeviceRegistryDeviceDidUnpairNotification =
    "FRPairedDeviceRegistryDeviceDidUnpairNotification";
// The user-information key of both notifications.
inline constexpr const char *kFRDeviceIDKey = "deviceID";

class FRDevice;
using FRDeviceRef = std::shared_ptr<FRDevice>;

class FRDevicePropertyObserver {
public:
    virtual ~FRDevicePropertyObserver() = default;
    // `fromValue` is none when the property had no value before.
    virtual void devicePropertyDidChange(const FRDeviceRef &device, const std::string &property,
                                         const std::optional<platform::Value> &fromValue) = 0;
};

class FRDevice : public std::enable_shared_from_this<FRDevice> {
public:
    explicit FRDevice(std::string identifier) : identifier_(std::move(identifier)) {}

    const std::string &deviceID() const { return identifier_; }
    std::string pairingID() const;
    bool isPaired() const;
    bool isActive() const;
    // The property's value, or none; FRDevicePropertyIsPaired answers a boolean.
    std::optional<platform::Value> valueForProperty(std::string_view property) const;

    // The observer hears of changes to the named properties (empty: every property).
    void addPropertyObserver(const std::shared_ptr<FRDevicePropertyObserver> &observer,
                             std::set<std::string> properties = {});
    void removePropertyObserver(const FRDevicePropertyObserver *observer);

    struct State {
        std::string pairingID;
        bool paired = false;
        bool active = false;
        platform::Value::Dictionary properties;
    };
    struct Watch {
        std::weak_ptr<FRDevicePropertyObserver> observer;
        std::set<std::string> properties;
    };
    // Used by the registry when it re-reads the file.
    void update(State state);
    std::vector<Watch> watchesFor(const std::string &property) const;

private:
    const std::string identifier_;
    mutable std::mutex mutex_;
    State state_;
    std::vector<Watch> watches_;
};

class FRPairedDeviceRegistry {
public:
    static FRPairedDeviceRegistry &sharedInstance();

    // Every device, paired or not, in the registry's order.
    std::vector<FRDeviceRef> getDevices();
    FRDeviceRef getActivePairedDevice();
    bool isPaired();
    // The active pairing's identifier, or none.
    std::optional<std::string> pairingID();
    // The active pairing's store folder (made when missing), or none when nothing is paired.
    std::optional<std::string> pairingStorePath();
    // Calls back on the registry queue with the store folder and pairing identifier, both none when
    // nothing is paired.
    void waitForPairingStorePathPairingID(
        std::function<void(std::optional<std::string> path, std::optional<std::string> pairingID)> callback);

    // The queue on which changes are announced.
    const platform::QueueRef &queue() const { return queue_; }

    FRPairedDeviceRegistry();
    ~FRPairedDeviceRegistry();
    FRPairedDeviceRegistry(const FRPairedDeviceRegistry &) = delete;
    FRPairedDeviceRegistry &operator=(const FRPairedDeviceRegistry &) = delete;

    struct Snapshot;

private:
    // Re-reads the file when it changed and announces what changed.
    void refresh();
    // Registers for the change notification with the current device root's broker (again when the
    // root moved); called with mutex_ held.
    void watchLocked();

    platform::QueueRef queue_;
    std::mutex mutex_;
    std::unique_ptr<Snapshot> snapshot_;
    int token_ = 0;
    std::string watchedRoot_;
};

} // namespace FarloRegistry
