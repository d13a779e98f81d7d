/*
 * Assembles the daemon's server around one device connection and takes it apart again. Both entry
 * points, the process-wide instance and the factory, run the same two steps: setUp stores the
 * connection, then installs queues, message handlers and observers on it, and serve creates the
 * sync manager and starts listening. The message and registry callbacks hold the server weakly, so
 * they never prolong its life and do nothing once it is going away. The destructor undoes these
 * registrations in turn.
 */
#include <FLCServer/server.h>

#include <FLCServer/manifest_configuration.h>

#include <Durnip/system_service.h>
#include <FLMessages/names.h>
#include <Skorvath/defaults.h>
#include <Skorvath/resource_folders.h>
#include <appregistry/workspace.h>

#include <mutex>

namespace flc {

namespace {

// Each call builds its own queue, so the message types given one do not compete for slots. Without
// a default under the keys the limits are 2 messages in flight and 1 pending.
std::shared_ptr<fl::FLMessageQueue> latestWinsQueue(const char *inFlightKey, const char *pendingKey) {
    auto queue = std::make_shared<fl::FLMessageQueue>();
    queue->setMaximumInFlightMessagesCount(static_cast<uint32_t>(SKVGetDefaultUnsigned(inFlightKey, 2)));
    queue->setMaximumPendingMessagesCount(static_cast<uint32_t>(SKVGetDefaultUnsigned(pendingKey, 1)));
    return queue;
}

} // namespace

FLCServer::Options FLCServer::defaultOptions() {
    Options options;
    options.resources = {SKVResourceCachesDirectory(), SKVRegionalResourcesDirectory()};
    options.mapsApplicationRunning = [] {
        // Only a positive pid counts as running; 0 or a negative value reads as not running.
        return Durnip::DRPSystemService::sharedService()->pidForApplication(kMapsApplicationIdentifier) > 0;
    };
    options.pairedConfiguration = registryConfiguration;
    options.maps = MapsApplication::platformDefault();
    options.openURL = [](const std::string &url) {
        return appregistry::Workspace::defaultWorkspace().openURL(url);
    };
    return options;
}

std::shared_ptr<FLCServer> FLCServer::sharedInstance() {
    static std::once_flag once;
    // Lives as long as the process, like its connection: ended at exit it would close its manifest
    // manager after the stand-in's records it writes to are gone.
    static auto *const server = new std::shared_ptr<FLCServer>();
    // Concurrent first callers block here until the lambda has finished, so none of them sees a
    // half-made server. If it throws, the flag stays unset, the stored pointer stays null and the
    // next caller tries again.
    std::call_once(once, [] {
        std::shared_ptr<FLCServer> made(new FLCServer(defaultOptions()));
        // Set up before the connection opens: the payload that launched the daemon is handed over
        // as it opens, and would find no handler yet. Served only once it opened: a begin that
        // launched the daemon would otherwise send to a wrist not yet known to be there.
        auto connection = fl::FLCPellitConnection::sharedInstance(
            [&made](fl::FLDeviceConnection &opening) { made->setUp(opening); });
        // Only setUp fills connection_, so null here means the callback above did not run. The
        // test also keeps observers and handlers from being registered twice when it did.
        if (!made->connection_)
            made->setUp(*connection);
        // setUp keeps a bare pointer; this shared one keeps the connection alive until the
        // destructor body has finished using it.
        made->ownedConnection_ = std::move(connection);
        made->serve();
        *server = std::move(made);
    });
    return *server;
}

// For a connection the caller already made. It must not be null, since it is dereferenced for
// setUp straight away.
std::shared_ptr<FLCServer> FLCServer::create(std::shared_ptr<fl::FLDeviceConnection> connection,
                                             Options options) {
    std::shared_ptr<FLCServer> server(new FLCServer(std::move(options)));
    server->ownedConnection_ = std::move(connection);
    server->setUp(*server->ownedConnection_);
    server->serve();
    return server;
}

void FLCServer::setUp(fl::FLDeviceConnection &connection) {
    // weak_from_this yields an empty pointer inside a constructor, which is why this work is a
    // separate step run once a shared_ptr owns the server.
    std::weak_ptr<FLCServer> weak = weak_from_this();
    registryObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(FarloRegistry::FRPairedDeviceRegistryDeviceDidPairNotification), nullptr,
        [weak](const platform::Notification &) {
            if (auto self = weak.lock())
                self->updateManifestConfiguration();
        });
    connection_ = &connection;
    // Comes after the observer was added: a pairing that happens between the two steps is then
    // still noticed. In the other order it would be missed.
    updateManifestConfiguration();
    attachQueues();
    registerHandlers();
    // Registered as a bare pointer, unlike the weak callbacks, so the destructor has to remove it.
    connection_->addConnectionObserver(this);
}

void FLCServer::serve() {
    // The server is the sync manager's delegate, held weakly, so the two do not keep each other
    // alive. Folders given in the options replace the platform's as a whole. The manager exists
    // before listen() is called.
    syncManager_ = FLCSyncManager::create(
        weak_from_this(), options_.syncFolders ? *options_.syncFolders : SyncFolders::platformDefault(),
        options_.syncServiceName);
    listen();
}

FLCServer::FLCServer(Options options)
    : options_(std::move(options)), tileMessageQueue_(std::make_shared<fl::FLTileMessageQueue>()),
      routeQueue_(platform::Queue::serial("com.corvane.farlomapscd.route")) {}

FLCServer::~FLCServer() {
    stopListening();
    registryObserver_.remove();
    if (tileLoader_)
        tileLoader_->closeForClient(kTileClient);
    if (manifestManager_) {
        manifestManager_->removeTileGroupObserver(this);
        manifestManager_->closeServerConnection();
    }
    // Stays null when setUp never ran; there is then nothing to unregister on a connection.
    if (!connection_)
        return;
    connection_->removeConnectionObserver(this);
    for (const auto &[type, token] : observerTokens_)
        connection_->removeMessageObserver(token, type);
}

void FLCServer::attachQueues() {
    connection_->setMessageQueue(latestWinsQueue("DeviceConnection.MaxInFlightMessages.Location",
                                                 "DeviceConnection.MaxPendingMessagesCount.Location"),
                                 fl::UPDATED_LOCATION);
    connection_->setMessageQueue(latestWinsQueue("DeviceConnection.MaxInFlightMessages.NavStatus",
                                                 "DeviceConnection.MaxPendingMessagesCount.NavStatus"),
                                 fl::UPDATE_NAV_ROUTE_STATUS);
    // Tiles are limited by total size rather than by count, 51200 unless a default says otherwise.
    // Both tile message types share this one queue and so one budget. The server keeps the queue
    // as a member because cancelTiles removes a request's entries from it directly.
    tileMessageQueue_->setMaximumInFlightMessagesSize(static_cast<uint32_t>(
        SKVGetDefaultUnsigned("DeviceConnection.MaxInFlightMessagesSize.Tiles", 51200)));
    connection_->setMessageQueue(tileMessageQueue_, fl::FETCHED_TILE);
    connection_->setMessageQueue(tileMessageQueue_, fl::FETCH_TILES);
}

void FLCServer::registerHandlers() {
    using Handler = void (FLCServer::*)(const fl::MessagePtr &);
    // A new request type needs a row here; the loop below gives each row its own observer.
    const std::pair<int32_t, Handler> handlers[] = {
        {fl::FETCH_TILES, &FLCServer::fetchTiles},
        {fl::CANCEL_TILES, &FLCServer::cancelTiles},
        {fl::REPORT_CORRUPT_TILE, &FLCServer::reportCorruptTile},
        {fl::CHECKIN_WITH_TILE_GROUP, &FLCServer::checkinWithTileGroup},
        {fl::FORCE_UPDATE_MANIFEST, &FLCServer::forceUpdateManifest},
        {fl::START_LOCATION_UPDATE, &FLCServer::startLocationUpdate},
        {fl::STOP_LOCATION_UPDATE, &FLCServer::stopLocationUpdate},
        {fl::PREVIEW_NAV, &FLCServer::previewNav},
        {fl::CLEAR_NAV_PREVIEW, &FLCServer::clearNavPreview},
        {fl::START_NAV, &FLCServer::startNav},
        {fl::STOP_NAV, &FLCServer::stopNav},
        {fl::FETCH_ROUTE_PRESCIA, &FLCServer::fetchRoutePrescia},
        {fl::PING, &FLCServer::ping},
        {fl::OPEN_URL, &FLCServer::openURL},
        {fl::PLACE_DATA_MUID_LOOKUP, &FLCServer::placeDataLookup},
        {fl::FETCH_RESOURCE, &FLCServer::fetchResource},
        {fl::SET_WANTS_ALL_NAV_STATUS_UPDATES, &FLCServer::setWantsAllNavStatusUpdates},
        {fl::DISMISS_NAV_SAFETY_ALERT, &FLCServer::dismissNavSafetyAlert},
        {fl::FETCH_CURRENT_COUNTRY_CODE, &FLCServer::fetchCurrentCountryCode},
    };
    std::weak_ptr<FLCServer> weak = weak_from_this();
    for (const auto &[type, handler] : handlers) {
        auto token = connection_->addMessageObserverForType(type, [weak, handler](fl::MessagePtr message) {
            // The locked pointer lives until the handler returns, so the server cannot be
            // destroyed in the middle of a message.
            if (auto self = weak.lock())
                (self.get()->*handler)(message);
        });
        // Removing an observer takes both the token and its type, hence the pair.
        observerTokens_.emplace_back(type, std::move(token));
    }
}

void FLCServer::reply(const fl::MessagePtr &request, std::shared_ptr<fl::FLReply> reply,
                      const std::optional<fl::SendOptions> &options) {
    connection_->sendReply(std::move(reply), request, options);
}

} // namespace flc
