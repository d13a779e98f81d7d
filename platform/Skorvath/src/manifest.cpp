/*
 * Keeps the active tile group in a property list on disk and tells observers when it is changed. A
 * change writes the file, then goes to the live managers, and each manager with an open connection
 * posts the news to its observers on their own queues. Records, the update result and the list of
 * managers are shared by the process under one mutex, while each manager guards its open flag and
 * observers with its own. The two locks are never held together.
 */
#include <Skorvath/manifest.h>

#include <Skorvath/resource_folders.h>

#include <foundation/files.h>
#include <foundation/plist.h>

#include <algorithm>

namespace {

std::string activeGroupPath() { return SKVResourceCachesDirectory() + "/Manifest/ActiveTileGroup.plist"; }

struct ManifestState {
    std::mutex mutex;
    skorvath_controls::ManifestRecords records;
    std::optional<platform::Error> updateError;
    platform::Duration updateDelay{};
    // Weak references, so that being listed here does not keep a manager alive.
    std::vector<std::weak_ptr<SKVResourceManifestManager>> managers;
};

ManifestState &manifestState() {
    static ManifestState shared;
    return shared;
}

} // namespace

namespace skorvath_controls {

ManifestRecords manifestRecords() {
    std::lock_guard lock(manifestState().mutex);
    return manifestState().records;
}

void setManifestUpdateResult(std::optional<platform::Error> error, platform::Duration delay) {
    std::lock_guard lock(manifestState().mutex);
    manifestState().updateError = std::move(error);
    manifestState().updateDelay = delay;
}

// The file is written before the managers are told, because observers that ask for
// activeTileGroup() read it from disk.
void changeActiveTileGroup(const std::string &uniqueIdentifier, const platform::Data &data) {
    auto bytes = platform::plist::write(platform::Value::dictionary({{"uniqueIdentifier", uniqueIdentifier},
                                                                     {"data", platform::Value(data)}}),
                                        platform::plist::Format::Binary);
    if (bytes.ok()) {
        (void)platform::files::createFolder(SKVResourceCachesDirectory() + "/Manifest", true);
        (void)platform::files::writeAtomically(activeGroupPath(), *bytes);
    }
    // Strong references are collected under the lock and used after it is released: no manager can
    // go away during the loop, and announceChange takes the manager's own mutex without this one
    // held.
    std::vector<std::shared_ptr<SKVResourceManifestManager>> live;
    {
        std::lock_guard lock(manifestState().mutex);
        for (const auto &weak : manifestState().managers)
            if (auto manager = weak.lock())
                live.push_back(std::move(manager));
    }
    for (const auto &manager : live)
        manager->announceChange();
}

// The list of managers is kept, so managers that are still alive go on hearing of changes after a
// reset.
void resetManifest() {
    std::lock_guard lock(manifestState().mutex);
    manifestState().records = {};
    manifestState().updateError.reset();
    manifestState().updateDelay = {};
}

} // namespace skorvath_controls

platform::Value SKVResourceManifestConfiguration::conciseDictionaryRepresentation() const {
    return platform::Value::dictionary(
        {{"osVersion", osVersion}, {"osBuild", osBuild}, {"hardwareIdentifier", hardwareIdentifier}});
}

std::shared_ptr<SKVResourceManifestManager> SKVResourceManifestManager::modernManagerForConfiguration(
    const SKVResourceManifestConfiguration &configuration) {
    // The manager must be owned by a shared_ptr, since announceChange calls shared_from_this. One
    // constructed directly is not listed and hears of no change.
    auto manager = std::make_shared<SKVResourceManifestManager>(configuration);
    std::lock_guard lock(manifestState().mutex);
    auto &managers = manifestState().managers;
    // Dropping expired entries at each addition keeps the list from growing with managers long
    // gone.
    std::erase_if(managers, [](const auto &weak) { return weak.expired(); });
    managers.push_back(manager);
    manifestState().records.managers.push_back(configuration.hardwareIdentifier);
    return manager;
}

SKVResourceManifestManager::SKVResourceManifestManager(SKVResourceManifestConfiguration configuration)
    : configuration_(std::move(configuration)) {}

SKVResourceManifestManager::~SKVResourceManifestManager() = default;

void SKVResourceManifestManager::openServerConnection() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    std::lock_guard lock(manifestState().mutex);
    manifestState().records.connections.push_back("open " + configuration_.hardwareIdentifier);
}

void SKVResourceManifestManager::closeServerConnection() {
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    std::lock_guard lock(manifestState().mutex);
    manifestState().records.connections.push_back("close " + configuration_.hardwareIdentifier);
}

void SKVResourceManifestManager::addTileGroupObserver(
    const std::shared_ptr<SKVResourceManifestTileGroupObserver> &observer, platform::QueueRef queue) {
    if (!observer)
        return;
    std::lock_guard lock(mutex_);
    // The weak reference serves for calling and the raw pointer only as an identity for removal,
    // which works even when the observer can no longer be locked. An observer added twice has two
    // entries and is told twice; one removal takes out both. Without a queue, the main queue is
    // used.
    observers_.push_back({observer, observer.get(), queue ? queue : platform::Queue::main()});
}

void SKVResourceManifestManager::removeTileGroupObserver(
    const SKVResourceManifestTileGroupObserver *observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [observer](const Entry &entry) { return entry.raw == observer; });
}

// Reads the file anew at each call. The identifier is required; missing data gives a group with
// empty data.
std::optional<SKVActiveTileGroup> SKVResourceManifestManager::activeTileGroup() const {
    auto bytes = platform::files::readFile(activeGroupPath());
    if (!bytes.ok())
        return std::nullopt;
    auto value = platform::plist::readValue(*bytes);
    if (!value.ok() || !(*value)["uniqueIdentifier"].asText())
        return std::nullopt;
    const platform::Data *data = (*value)["data"].asData();
    return SKVActiveTileGroup{*(*value)["uniqueIdentifier"].asText(), data ? *data : platform::Data()};
}

void SKVResourceManifestManager::updateManifest(
    std::function<void(std::optional<platform::Error>)> completion) {
    std::optional<platform::Error> error;
    platform::Duration delay{};
    {
        std::lock_guard lock(manifestState().mutex);
        ++manifestState().records.updates;
        // Error and delay are taken at the call, so a later setManifestUpdateResult does not alter
        // an update under way.
        error = manifestState().updateError;
        delay = manifestState().updateDelay;
    }
    // An empty completion is allowed: the update is still counted.
    auto finish = [completion = std::move(completion), error] {
        if (completion)
            completion(error);
    };
    if (delay > platform::Duration{})
        platform::Queue::global()->asyncAfter(delay, finish);
    else
        platform::Queue::global()->async(finish);
}

void SKVResourceManifestManager::announceChange() {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        if (!open_)
            return;
        // Works on a copy so that observers may be added or removed meanwhile; one removed after
        // this point can still be called if it is alive.
        entries = observers_;
    }
    auto self = shared_from_this();
    // One task per observer keeps the two calls in order. It holds the manager alive until it has
    // run, but the observer only weakly, so an observer that has gone is skipped.
    for (const auto &entry : entries)
        entry.queue->async([self, observer = entry.observer] {
            if (auto live = observer.lock()) {
                live->resourceManifestManagerWillChangeActiveTileGroup(*self);
                live->resourceManifestManagerDidChangeActiveTileGroup(*self);
            }
        });
}
