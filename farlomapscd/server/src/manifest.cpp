// The map-data configuration of the paired device with the manifest manager and tile loader made
// for it, CHECKIN_WITH_TILE_GROUP, FORCE_UPDATE_MANIFEST and the tile-group message.
#include <FLCServer/server.h>

#include <FLCServer/errors.h>

#include <FLMessages/extras.h>
#include <FLMessages/names.h>
#include <Skorvath/log.h>

namespace flc {

// Swaps the manager and loader under the lock, then closes the old pair and opens the new one
// outside it. An unchanged configuration, compared by its concise dictionary, leaves the running
// pair alone.
void FLCServer::updateManifestConfiguration() {
    auto configuration = options_.pairedConfiguration ? options_.pairedConfiguration()
                                                      : std::optional<SKVResourceManifestConfiguration>();
    std::shared_ptr<SKVTileLoader> oldLoader;
    std::shared_ptr<SKVResourceManifestManager> oldManager;
    std::shared_ptr<SKVResourceManifestManager> newManager;
    {
        std::lock_guard lock(manifestMutex_);
        // Two absent configurations count as different: nothing is kept for none.
        const bool same = configuration && manifestConfiguration_ &&
                          configuration->conciseDictionaryRepresentation() ==
                              manifestConfiguration_->conciseDictionaryRepresentation();
        manifestConfiguration_ = configuration;
        if (same)
            return;
        // Moving out leaves both members null, so when there is no new configuration the accessors
        // below return null.
        oldLoader = std::move(tileLoader_);
        oldManager = std::move(manifestManager_);
        if (configuration) {
            newManager = SKVResourceManifestManager::modernManagerForConfiguration(*configuration);
            manifestManager_ = newManager;
            tileLoader_ =
                SKVTileLoader::modernLoaderForResourceManifestConfiguration(*configuration, std::nullopt);
        }
    }
    if (oldLoader)
        oldLoader->closeForClient(kTileClient);
    // The observer is removed before the connection closes, so this manager no longer reports
    // tile-group changes to the server while it shuts down.
    if (oldManager) {
        oldManager->removeTileGroupObserver(this);
        oldManager->closeServerConnection();
    }
    if (!newManager)
        return;
    newManager->openServerConnection();
    newManager->addTileGroupObserver(shared_from_this(), platform::Queue::main());
    // tileLoader() takes manifestMutex_ itself, so this must stay outside the locked block above.
    if (auto loader = tileLoader())
        loader->openForClient(kTileClient);
}

// Returns a shared pointer, so a caller can go on using the manager while a new configuration
// replaces it.
std::shared_ptr<SKVResourceManifestManager> FLCServer::manifestManager() {
    std::lock_guard lock(manifestMutex_);
    return manifestManager_;
}

std::shared_ptr<SKVTileLoader> FLCServer::tileLoader() {
    std::lock_guard lock(manifestMutex_);
    return tileLoader_;
}

// With no active group the message still goes out, carrying empty data.
void FLCServer::sendActiveTileGroup(const SKVResourceManifestManager &manager) {
    auto group = manager.activeTileGroup();
    auto message = std::make_shared<fl::FLMessage>();
    message->setType(fl::DID_CHANGE_ACTIVE_TILE_GROUP);
    fl::FLArgument data;
    data.setTag(fl::DATA);
    const platform::Data bytes = group ? group->data : platform::Data();
    data.setDataValue(fl::Bytes(bytes.begin(), bytes.end()));
    message->addArgument(data);
    connection_->sendMessage(message, std::nullopt);
}

void FLCServer::resourceManifestManagerDidChangeActiveTileGroup(SKVResourceManifestManager &manager) {
    sendActiveTileGroup(manager);
}

// Sends the active group only when the wrist's differs: with "A" active, a wrist reporting "A"
// gets nothing, while one reporting "B" or no identifier gets the group.
void FLCServer::checkinWithTileGroup(const fl::MessagePtr &message) {
    auto manager = manifestManager();
    if (!manager)
        return;
    auto group = manager->activeTileGroup();
    if (!group)
        return;
    const fl::FLArgument *wrist = message->argumentForTag(fl::TILE_GROUP_IDENTIFIER);
    if (wrist && wrist->stringValue() && *wrist->stringValue() == group->uniqueIdentifier)
        return;
    sendActiveTileGroup(*manager);
}

// The reply waits for the update to finish: an empty reply means success, otherwise it carries the
// manager's error.
void FLCServer::forceUpdateManifest(const fl::MessagePtr &message) {
    auto manager = manifestManager();
    if (!manager)
        return;
    std::weak_ptr<FLCServer> weak = weak_from_this();
    manager->updateManifest([weak, message](std::optional<platform::Error> error) {
        auto self = weak.lock();
        if (!self)
            return;
        self->reply(message, error ? errorReply(*error) : std::make_shared<fl::FLReply>());
    });
}

} // namespace flc
