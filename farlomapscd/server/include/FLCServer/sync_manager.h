// FLCSyncManager: the phone-side copies of the dropped pin, search history and bookmarks for the
// paired wrist device, fed to the maps-support sync, and the first sync after pairing reported to
// the paired-sync daemon through the coordinator of "com.corvane.concordel.mapssync": 0.33 while
// preparing, 0.66 with the end of sending, 1.0 with completion once both the exchange's own sync and
// the wrist's half (through the delegate) are done, in either order.
//
// Invariants: the two wait flags live under one lock made with the manager, so exactly one of the
// two completions completes the first sync; files that are missing or unreadable read as empty
// lists; write failures are logged and the next write tries again.
#pragma once

#include <Concordel/sync_coordinator.h>
#include <Hendrow/sync_manager.h>

#include <foundation/error.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace flc {

inline constexpr const char *kMapsSyncService = "com.corvane.concordel.mapssync";

class FLCSyncManager;

class FLCSyncManagerDelegate {
public:
    virtual ~FLCSyncManagerDelegate() = default;
    virtual void syncManagerDidUpdate(FLCSyncManager &manager) = 0;
    virtual void updatedHistoryItem(const HDWSearchRequestStorage &item) = 0;
    // The wrist's half of the first sync; `completion` gets its error or none.
    virtual void
    syncManagerDidRequestInitialSync(FLCSyncManager &manager,
                                     std::function<void(std::optional<platform::Error>)> completion) = 0;
};

struct SyncFolders {
    std::string maps;          // the phone maps application's "Library/Maps"
    std::string farloRegistry; // the pairing store's "FarloMaps"
    // The maps application's data container and the paired-device registry's pairing store.
    static SyncFolders platformDefault();
    std::string bookmarksPath() const { return maps + "/GeoBookmarks.plist"; }
    std::string pinsPath() const { return farloRegistry + "/Pins.mapsdata"; }
    std::string deviceHistoryPath() const { return maps + "/GeoHistory.mapsdata"; }
    std::string farloHistoryPath() const { return farloRegistry + "/GeoHistory.mapsdata"; }
};

class FLCSyncManager : public HDWSyncManager, public CNYSyncCoordinatorDelegate {
public:
    // The manager with its coordinator listening on `serviceName`, its exchange started.
    static std::shared_ptr<FLCSyncManager> create(std::weak_ptr<FLCSyncManagerDelegate> delegate,
                                                  SyncFolders folders,
                                                  const std::string &serviceName = kMapsSyncService);
    FLCSyncManager(std::weak_ptr<FLCSyncManagerDelegate> delegate, SyncFolders folders);

    const SyncFolders &folders() const { return folders_; }
    void setDelegate(std::weak_ptr<FLCSyncManagerDelegate> delegate);

    // The maps application's requests (FLMapsXPCInterface).
    void requestSyncUpdate();
    void syncBookmarks();
    void syncHistory();
    // Replaces every pin by a dropped pin of `pin`; none clears them.
    void setDroppedPin(const std::optional<platform::Value> &pin);

    void syncCoordinatorDidReceiveStartSyncCommand(CNYSyncCoordinator &coordinator) override;

protected:
    std::vector<HDWBookmarkStorage> readBookmarks() override;
    std::vector<HDWPinStorage> readPins() override;
    std::vector<HDWSearchRequestStorage> readHistory() override;
    void writeBookmarks(const std::vector<HDWBookmarkStorage> &) override {}
    void writePins(const std::vector<HDWPinStorage> &pins) override;
    void writeHistory(const std::vector<HDWSearchRequestStorage> &history) override;
    void preparingSync() override;
    void completedPreparingSync() override;
    void completedSync() override;
    void notifyObservers() override;
    void updatedHistoryItem(const HDWSearchRequestStorage &item) override;

private:
    void completedInitialSync();
    std::shared_ptr<FLCSyncManagerDelegate> delegate() const;

    SyncFolders folders_;
    std::shared_ptr<CNYSyncCoordinator> coordinator_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<FLCSyncManagerDelegate> delegate_;
    std::mutex waitingMutex_;
    bool waitingOnInternalInitialSync_ = false;
    bool waitingOnDelegateInitialSync_ = false;
};

// Writes `dictionary` as a binary property list, making the parent folder when missing.
bool writeBinaryPlist(const platform::Value &dictionary, const std::string &path, platform::Error *error);

} // namespace flc
