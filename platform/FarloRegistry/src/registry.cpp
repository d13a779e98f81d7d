// The shared registry: a snapshot of the file, refreshed when the file changed, with the changes it
// finds announced on the registry queue.
#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry.h>
#include <FarloRegistry/registry_file.h>

#include <xpc/notify.h>

#include <foundation/device_root.h>
#include <foundation/log.h>
#include <foundation/notification_center.h>

#include <map>
#include <sys/stat.h>

namespace FarloRegistry {

using namespace platform;

namespace {

// What tells one version of the file from another.
struct FileKey {
    // The device root is part of the key, so a switch to another root counts as a change even when
    // neither root has the file.
    std::string root;
    dev_t device = 0;
    ino_t inode = 0;
    // A missing file keeps the -1 defaults, which sets it apart from an empty file of size 0, and
    // two looks at the same missing file compare equal.
    int64_t modifiedNs = -1;
    off_t size = -1;
    bool operator==(const FileKey &) const = default;
};

FileKey currentFileKey() {
    FileKey key;
    key.root = device::root();
    auto host = device::hostPath(kRegistryPath);
    struct stat st {};
    if (host.ok() && ::stat(host->c_str(), &st) == 0) {
        key.device = st.st_dev;
        key.inode = st.st_ino;
        // The seconds are widened before the multiplication so that it is done in 64 bits: 2 s and
        // 5 ns give 2000000005.
        key.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        key.size = st.st_size;
    }
    return key;
}

struct PropertyChange {
    FRDeviceRef device;
    std::string property;
    std::optional<Value> from;
};

std::optional<Value> lookup(const Value::Dictionary &properties, const std::string &name) {
    auto it = properties.find(name);
    return it == properties.end() ? std::nullopt : std::optional<Value>(it->second);
}

} // namespace

// The last good read of the file. The order lists only devices the file holds, while byIdentifier
// also keeps those that have left it, so a device that returns gets its old object back, observers
// included. The states are what the next refresh compares against.
struct FRPairedDeviceRegistry::Snapshot {
    std::optional<FileKey> key;
    std::vector<FRDeviceRef> order;
    std::map<std::string, FRDeviceRef> byIdentifier;
    std::map<std::string, FRDevice::State> states;
};

FRPairedDeviceRegistry &FRPairedDeviceRegistry::sharedInstance() {
    // Lives for the process: announcements may still be queued at exit.
    static auto *registry = new FRPairedDeviceRegistry;
    return *registry;
}

FRPairedDeviceRegistry::FRPairedDeviceRegistry()
    : queue_(Queue::serial("com.corvane.farlo.registry")), snapshot_(std::make_unique<Snapshot>()) {
    // A notification may start refresh() on the queue as soon as the registration stands; the lock
    // makes it wait until token and root are both set.
    std::lock_guard lock(mutex_);
    watchLocked();
}

// The caller holds mutex_. The registration follows the device root: an unchanged root returns at
// once, another one cancels the old token and registers anew.
void FRPairedDeviceRegistry::watchLocked() {
    std::string root = device::root();
    if (token_ && root == watchedRoot_)
        return;
    if (token_)
        xpc::notify::cancel(token_);
    token_ = 0;
    watchedRoot_ = root;
    xpc::notify::registerDispatch(kRegistryChangedNotification, &token_, queue_, [this](int) { refresh(); });
}

FRPairedDeviceRegistry::~FRPairedDeviceRegistry() {
    if (token_)
        xpc::notify::cancel(token_);
}

// Runs both on a change notification and at the start of getDevices. It reads and compares under
// the lock, then releases it before queueing the announcements, so an observer can call back into
// the registry.
void FRPairedDeviceRegistry::refresh() {
    std::vector<PropertyChange> changes;
    std::vector<std::string> paired, unpaired;
    {
        std::lock_guard lock(mutex_);
        watchLocked();
        // The key is taken before the read. A write that lands between the two leaves an outdated
        // key with the newer contents, which costs one more read; the other way round that change
        // would be missed.
        FileKey key = currentFileKey();
        if (snapshot_->key == key)
            return;
        auto records = readRegistry();
        if (!records.ok()) {
            // The last good snapshot and its key stay in place, so the known devices remain and
            // the next refresh tries the file again.
            log::toSystemLog(log::Level::Error, "FarloRegistry",
                             "cannot read the device registry: " + records.error().localizedDescription());
            return;
        }
        // Another device root is another registry: nothing of the old one carries over or is announced.
        bool announce = snapshot_->key && snapshot_->key->root == key.root;
        // The first read also lands here, as the key is still empty: devices already in the file
        // are taken in silently. A missing file counts as such a read, so the pairing that later
        // creates it is announced.
        if (!announce)
            *snapshot_ = Snapshot{};
        snapshot_->key = key;

        std::map<std::string, FRDevice::State> states;
        std::vector<FRDeviceRef> order;
        for (const auto &record : *records) {
            if (states.count(record.identifier))
                continue; // a second record of one device: the first one counts
            // The subscript makes an empty slot for a new identifier, filled just below; a known
            // one keeps the object that callers already hold.
            auto &device = snapshot_->byIdentifier[record.identifier];
            if (!device)
                device = std::make_shared<FRDevice>(record.identifier);
            FRDevice::State state{record.pairingID, record.paired, record.active, record.properties};
            auto old = snapshot_->states.find(record.identifier);
            FRDevice::State before = old == snapshot_->states.end() ? FRDevice::State{} : old->second;
            if (announce) {
                // The union of old and new names finds removals as well as additions: going from
                // {UDID} to {Name} reports UDID with its old value and Name with none.
                std::set<std::string> names;
                for (const auto &[name, value] : before.properties)
                    names.insert(name);
                for (const auto &[name, value] : state.properties)
                    names.insert(name);
                for (const auto &name : names)
                    if (lookup(before.properties, name) != lookup(state.properties, name))
                        changes.push_back({device, name, lookup(before.properties, name)});
                if (before.paired != state.paired)
                    changes.push_back({device, FRDevicePropertyIsPaired, Value(before.paired)});
                if (before.paired && !state.paired)
                    unpaired.push_back(record.identifier);
                // Only becoming the active paired device counts as pairing. If the active mark
                // moves from one paired device to another, the second is announced as paired and
                // the first is not announced as unpaired.
                if (state.active && (!before.active || !before.paired))
                    paired.push_back(record.identifier);
            }
            // The device is updated before its changes are queued, so an observer that asks it
            // sees the new value and gets the old one as an argument.
            device->update(state);
            states[record.identifier] = state;
            order.push_back(device);
        }
        if (announce)
            for (const auto &[identifier, state] : snapshot_->states)
                if (state.paired && !states.count(identifier)) {
                    unpaired.push_back(identifier);
                    snapshot_->byIdentifier[identifier]->update(FRDevice::State{});
                }
        // Devices gone from the file drop out of the states here, so their unpairing is not found
        // again by the next refresh.
        snapshot_->states = std::move(states);
        snapshot_->order = std::move(order);
    }
    if (changes.empty() && paired.empty() && unpaired.empty())
        return;
    queue_->async([changes = std::move(changes), paired = std::move(paired), unpaired = std::move(unpaired)] {
        // Watches are looked up at delivery, and they hold observers weakly: one released since
        // the change was found is skipped.
        for (const auto &change : changes)
            for (const auto &watch : change.device->watchesFor(change.property))
                if (auto observer = watch.observer.lock())
                    observer->devicePropertyDidChange(change.device, change.property, change.from);
        auto &centre = NotificationCenter::defaultCenter();
        // Unpairings go out before pairings, so when one device replaces another listeners see the
        // old one leave first.
        for (const auto &identifier : unpaired)
            centre.post(FRPairedDeviceRegistryDeviceDidUnpairNotification, nullptr,
                        Value::dictionary({{kFRDeviceIDKey, identifier}}));
        for (const auto &identifier : paired)
            centre.post(FRPairedDeviceRegistryDeviceDidPairNotification, nullptr,
                        Value::dictionary({{kFRDeviceIDKey, identifier}}));
    });
}

// Refreshing first makes the answer follow the file even if the notification has not come yet. The
// list is a copy, but its devices are shared and change with later refreshes.
std::vector<FRDeviceRef> FRPairedDeviceRegistry::getDevices() {
    refresh();
    std::lock_guard lock(mutex_);
    return snapshot_->order;
}

FRDeviceRef FRPairedDeviceRegistry::getActivePairedDevice() {
    for (const auto &device : getDevices())
        if (device->isActive() && device->isPaired())
            return device;
    return nullptr;
}

// A device that is paired but not active does not count.
bool FRPairedDeviceRegistry::isPaired() { return getActivePairedDevice() != nullptr; }

std::optional<std::string> FRPairedDeviceRegistry::pairingID() {
    auto device = getActivePairedDevice();
    if (!device || device->pairingID().empty())
        return std::nullopt;
    return device->pairingID();
}

std::optional<std::string> FRPairedDeviceRegistry::pairingStorePath() {
    auto id = pairingID();
    if (!id)
        return std::nullopt;
    auto folder = pairingStoreFolder(*id);
    if (!folder.ok()) {
        log::toSystemLog(log::Level::Error, "FarloRegistry",
                         "cannot make the pairing store: " + folder.error().localizedDescription());
        return std::nullopt;
    }
    return *folder;
}

// Runs behind whatever the registry queue already holds. It does not wait for a pairing to happen:
// an unpaired registry calls back with two empty values.
void FRPairedDeviceRegistry::waitForPairingStorePathPairingID(
    std::function<void(std::optional<std::string>, std::optional<std::string>)> callback) {
    queue_->async([this, callback = std::move(callback)] {
        auto path = pairingStorePath();
        callback(path, path ? pairingID() : std::nullopt);
    });
}

} // namespace FarloRegistry
