/*
 * Moves pins, bookmarks and search history between property list files and the sync coordinator,
 * and runs the first sync after pairing. Requests to change something end in a full sync or a
 * transaction, while results go to a weakly held delegate that may be gone at any time. The first
 * sync has two halves, the manager's own and the delegate's, tracked by two flags under one mutex.
 * Whichever half ends last reports completion to the coordinator.
 */
#include <FLCServer/sync_manager.h>

#include <FarloPreferencesSync/sync.h>
#include <FarloRegistry/registry.h>
#include <Skorvath/defaults.h>
#include <Skorvath/log.h>
#include <appregistry/registry.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/uuid.h>

#include <filesystem>

namespace flc {

namespace {

constexpr const char *kPinsKey = "PinsKey";
constexpr const char *kPinsVersionKey = "PinsVersionKey";
constexpr const char *kCategory = "SyncManager";

// A missing file and a malformed one both come back as the empty value, so readers cannot tell
// them apart.
platform::Value readPlist(const std::string &path) {
    auto bytes = platform::files::readFile(path);
    if (!bytes.ok())
        return platform::Value();
    return platform::plist::readValue(*bytes).valueOr(platform::Value());
}

// The array under `key` of the file's dictionary, each element decoded, those without identifier
// left out.
template <typename Record> std::vector<Record> readRecords(const std::string &path, const char *key) {
    std::vector<Record> records;
    const platform::Value file = readPlist(path);
    // One bad element does not spoil the rest: an element that is not data or fails to decode is
    // skipped, and the others keep their file order. A list of record, text, record gives two
    // records.
    if (const auto *items = file[key].asArray())
        for (const auto &item : *items)
            if (item.asData())
                if (auto record = Record::initWithData(*item.asData()); record && !record->identifier.empty())
                    records.push_back(std::move(*record));
    return records;
}

} // namespace

// The dictionary is encoded before the disk is touched, so an encoding failure leaves the existing
// file as it was. On false, the reason is in error, which may be null if the caller does not want
// it.
bool writeBinaryPlist(const platform::Value &dictionary, const std::string &path, platform::Error *error) {
    auto bytes = platform::plist::write(dictionary, platform::plist::Format::Binary);
    if (!bytes.ok()) {
        if (error)
            *error = bytes.error();
        return false;
    }
    // The folder's own result is dropped because a folder that is still missing makes the write
    // below fail, and that failure is reported.
    const std::string parent = std::filesystem::path(path).parent_path().string();
    (void)platform::files::createFolder(parent, true);
    auto written = platform::files::writeAtomically(path, *bytes);
    if (!written.ok()) {
        if (error)
            *error = written.error();
        return false;
    }
    return true;
}

// Each folder has its own fallback. Without an application record or data container, maps becomes
// /var/mobile/Library/Maps; without a pairing store, farloRegistry becomes
// /var/mobile/Library/FarloMaps.
SyncFolders SyncFolders::platformDefault() {
    SyncFolders folders;
    auto maps = appregistry::Registry::application("com.corvane.Maps");
    folders.maps =
        (maps && maps->dataContainer ? *maps->dataContainer : std::string("/var/mobile")) + "/Library/Maps";
    folders.farloRegistry =
        FarloRegistry::FRPairedDeviceRegistry::sharedInstance().pairingStorePath().value_or(
            "/var/mobile/Library") +
        "/FarloMaps";
    return folders;
}

// The coordinator needs a shared pointer to the manager, which does not exist during construction,
// so its wiring happens here. The delegate is set before start() so that the manager is already in
// place for whatever starting sets off.
std::shared_ptr<FLCSyncManager> FLCSyncManager::create(std::weak_ptr<FLCSyncManagerDelegate> delegate,
                                                       SyncFolders folders, const std::string &serviceName) {
    auto manager = std::make_shared<FLCSyncManager>(std::move(delegate), std::move(folders));
    manager->coordinator_ = CNYSyncCoordinator::syncCoordinatorWithServiceName(serviceName);
    manager->coordinator_->setDelegate(std::static_pointer_cast<FLCSyncManager>(manager->shared_from_this()));
    manager->start();
    return manager;
}

FLCSyncManager::FLCSyncManager(std::weak_ptr<FLCSyncManagerDelegate> delegate, SyncFolders folders)
    : folders_(std::move(folders)), delegate_(std::move(delegate)) {}

void FLCSyncManager::setDelegate(std::weak_ptr<FLCSyncManagerDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

// The mutex covers only the step from weak to strong pointer. Callers use the result after it is
// released, so a delegate may call setDelegate from within a callback without deadlock.
std::shared_ptr<FLCSyncManagerDelegate> FLCSyncManager::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

// ---- Files ----

std::vector<HDWBookmarkStorage> FLCSyncManager::readBookmarks() {
    return readRecords<HDWBookmarkStorage>(folders_.bookmarksPath(), HDWBookmarksKey);
}

std::vector<HDWPinStorage> FLCSyncManager::readPins() {
    return readRecords<HDWPinStorage>(folders_.pinsPath(), kPinsKey);
}

// Unlike pins and bookmarks, history is decoded from the whole property list, not from an array
// under a key.
std::vector<HDWSearchRequestStorage> FLCSyncManager::readHistory() {
    return HDWSearchRequestStorageArrayFromPropertyList(readPlist(folders_.farloHistoryPath()));
}

// Replaces the whole file, so the caller passes the full list; an empty one writes an empty array.
// A failure is logged and not returned.
void FLCSyncManager::writePins(const std::vector<HDWPinStorage> &pins) {
    platform::Value::Array encoded;
    for (const auto &pin : pins)
        encoded.emplace_back(pin.data());
    platform::Error error;
    if (!writeBinaryPlist(platform::Value::dictionary(
                              {{kPinsKey, platform::Value(std::move(encoded))}, {kPinsVersionKey, 1}}),
                          folders_.pinsPath(), &error))
        SKVLog(kCategory, platform::log::Level::Error, "Error writing pins: %@", error.description());
}

void FLCSyncManager::writeHistory(const std::vector<HDWSearchRequestStorage> &history) {
    platform::Error error;
    if (!writeBinaryPlist(HDWPropertyListFromSearchRequestStorageArray(history), folders_.farloHistoryPath(),
                          &error))
        SKVLog(kCategory, platform::log::Level::Error, "Error writing history: %@", error.description());
}

// ---- The maps application's requests ----

void FLCSyncManager::requestSyncUpdate() {
    // The delegate is notified from the manager's queue, not the caller's thread, and not at all
    // if the manager is gone by then.
    queue()->async([weak = weak_from_this()] {
        if (auto self = std::static_pointer_cast<FLCSyncManager>(weak.lock()))
            self->notifyObservers();
    });
}

void FLCSyncManager::syncBookmarks() { setNeedsFullSync(); }

// The old copy is removed first so that the device's history replaces it, whereas the start-sync
// command below keeps an existing copy.
void FLCSyncManager::syncHistory() {
    (void)platform::files::removeItem(folders_.farloHistoryPath());
    (void)platform::files::createFolder(folders_.farloRegistry, true);
    (void)platform::files::copyItem(folders_.deviceHistoryPath(), folders_.farloHistoryPath());
    setNeedsFullSync();
}

// Keeps at most one dropped pin. With two pins stored and a new value given, the transaction holds
// two removals and one addition; without a value it only removes.
void FLCSyncManager::setDroppedPin(const std::optional<platform::Value> &pin) {
    const HDWPinStorage record{1, platform::UUID::random().uuidString(), pin.value_or(platform::Value())};
    const auto current = pins();
    transaction([&](HDWTransaction &changes) {
        for (const auto &old : current)
            removePin(old, changes);
        if (pin)
            addPin(record, changes);
    });
}

// ---- The first sync after pairing ----

void FLCSyncManager::syncCoordinatorDidReceiveStartSyncCommand(CNYSyncCoordinator &) {
    (void)platform::files::createFolder(folders_.farloRegistry, true);
    // An existing copy stays: it holds what the wrist wrote back.
    (void)platform::files::copyItem(folders_.deviceHistoryPath(), folders_.farloHistoryPath());
    FarloPreferencesSync::FPSManager preferences;
    (void)preferences.synchronizeFarloDomain(kSKVDefaultsDomain, {SKVMapLocalizeLabelsKey});
    (void)preferences.synchronizeFarloDomain("com.corvane.Maps", {"DistanceUnits"}, "com.corvane.Maps");
    auto owner = delegate();
    {
        // Both flags are set before either half starts. Were the delegate to answer before that,
        // its cleared flag would be set again here and the sync would never complete.
        std::lock_guard lock(waitingMutex_);
        waitingOnInternalInitialSync_ = true;
        waitingOnDelegateInitialSync_ = owner != nullptr;
    }
    if (owner) {
        std::weak_ptr<FLCSyncManager> weak = std::static_pointer_cast<FLCSyncManager>(shared_from_this());
        // The error is not looked at: a delegate that failed counts as finished, so its failure
        // does not hold up completion.
        owner->syncManagerDidRequestInitialSync(*this, [weak](std::optional<platform::Error>) {
            auto self = weak.lock();
            if (!self)
                return;
            bool done;
            {
                std::lock_guard lock(self->waitingMutex_);
                self->waitingOnDelegateInitialSync_ = false;
                // If the delegate ends first, the internal flag is still true, done is false, and
                // completedSync finishes later. In the opposite order this callback finishes.
                done = !self->waitingOnInternalInitialSync_;
            }
            if (done)
                self->completedInitialSync();
        });
    }
    setNeedsFullSync();
}

// Progress goes up in thirds: 0.33 here, 0.66 once sending is over, 1.0 when both halves are done.
void FLCSyncManager::preparingSync() { coordinator_->reportProgress(0.33); }

void FLCSyncManager::completedPreparingSync() {
    coordinator_->reportProgress(0.66);
    coordinator_->syncDidCompleteSending();
}

void FLCSyncManager::completedSync() {
    bool done;
    {
        // Each half clears its own flag and reads the other's under the same lock, so of two
        // halves ending together exactly one sees both cleared. Without a delegate its flag was
        // never raised, and this half completes alone. The coordinator is called after the lock is
        // released.
        std::lock_guard lock(waitingMutex_);
        waitingOnInternalInitialSync_ = false;
        done = !waitingOnDelegateInitialSync_;
    }
    if (done)
        completedInitialSync();
}

void FLCSyncManager::completedInitialSync() {
    coordinator_->reportProgress(1.0);
    coordinator_->syncDidComplete();
}

void FLCSyncManager::notifyObservers() {
    if (auto owner = delegate())
        owner->syncManagerDidUpdate(*this);
}

void FLCSyncManager::updatedHistoryItem(const HDWSearchRequestStorage &item) {
    if (auto owner = delegate())
        owner->updatedHistoryItem(item);
}

} // namespace flc
