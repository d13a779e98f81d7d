// The map-data framework's resource manifest as the companion uses it: a configuration describing
// the device the map data is for, and a manager per configuration that knows the active tile group
// (the versioned set of tile sources), tells observers when it changes and updates the manifest.
// The active group lies in the map-data store: "<SKVResourceCachesDirectory()>/Manifest/
// ActiveTileGroup.plist", a dictionary of "uniqueIdentifier" (string) and "data" (its encoded form).
//
// Invariants: observers are held weakly and called on the queue they were added with, "will" before
// "did"; a manager tells only while its server connection is open. Every manifest update completes
// exactly once.
#pragma once

#include <dispatch/queue.h>
#include <foundation/error.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class SKVResourceManifestConfiguration {
public:
    std::string osVersion;
    std::string osBuild;
    std::string hardwareIdentifier;
    std::string dataDirectory;

    // The folder suffix of the configuration's own data below a pairing's store.
    std::string directorySuffix() const { return "Companion"; }
    // What tells two configurations' map data apart: the device facts, not where it is kept.
    platform::Value conciseDictionaryRepresentation() const;
};

struct SKVActiveTileGroup {
    std::string uniqueIdentifier;
    platform::Data data;
};

class SKVResourceManifestManager;

class SKVResourceManifestTileGroupObserver {
public:
    virtual ~SKVResourceManifestTileGroupObserver() = default;
    virtual void resourceManifestManagerWillChangeActiveTileGroup(SKVResourceManifestManager &) {}
    virtual void resourceManifestManagerDidChangeActiveTileGroup(SKVResourceManifestManager &) {}
};

class SKVResourceManifestManager : public std::enable_shared_from_this<SKVResourceManifestManager> {
public:
    static std::shared_ptr<SKVResourceManifestManager>
    modernManagerForConfiguration(const SKVResourceManifestConfiguration &configuration);
    ~SKVResourceManifestManager();

    const SKVResourceManifestConfiguration &configuration() const { return configuration_; }
    void openServerConnection();
    void closeServerConnection();
    void addTileGroupObserver(const std::shared_ptr<SKVResourceManifestTileGroupObserver> &observer,
                              platform::QueueRef queue);
    void removeTileGroupObserver(const SKVResourceManifestTileGroupObserver *observer);
    // The store's active group, or none when the store names none.
    std::optional<SKVActiveTileGroup> activeTileGroup() const;
    // Completes on a global queue: with the controls' error, or none.
    void updateManifest(std::function<void(std::optional<platform::Error>)> completion);

    // Used by the controls: tells the observers of an open manager of a group change.
    void announceChange();

    explicit SKVResourceManifestManager(SKVResourceManifestConfiguration configuration);

private:
    struct Entry {
        std::weak_ptr<SKVResourceManifestTileGroupObserver> observer;
        const SKVResourceManifestTileGroupObserver *raw = nullptr;
        platform::QueueRef queue;
    };
    SKVResourceManifestConfiguration configuration_;
    mutable std::mutex mutex_;
    bool open_ = false;
    std::vector<Entry> observers_;
};

// Controls and records of the manifest, for tests (reset by Skorvath_testing).
namespace skorvath_controls {

struct ManifestRecords {
    std::vector<std::string> managers;    // hardware identifier of each manager made
    std::vector<std::string> connections; // "open <hardware identifier>" / "close <hardware identifier>"
    int updates = 0;
};
ManifestRecords manifestRecords();
// Manifest updates complete with `error` (none: success) after `delay` on the platform clock.
void setManifestUpdateResult(std::optional<platform::Error> error, platform::Duration delay = {});
// Writes the store's active group and tells every open manager's observers.
void changeActiveTileGroup(const std::string &uniqueIdentifier, const platform::Data &data);
void resetManifest();

} // namespace skorvath_controls
