// FLCServer: the phone's end of the wrist maps application. It gives the paired-device connection
// its per-type send queues and answers each message the wrist sends with at most one reply.
//
// Invariants: the queues are attached before any handler is registered, so nothing the server sends
// bypasses its limits; handlers run one at a time on the connection's queue and never throw.
#pragma once

#include <FLCServer/location_manager.h>
#include <FLCServer/maps_application.h>
#include <FLCServer/resources.h>
#include <FLCServer/sync_manager.h>

#include <FLConnection/device_connection.h>
#include <FLConnection/tile_message_queue.h>
#include <Skorvath/manifest.h>
#include <Skorvath/route.h>
#include <Skorvath/tile_loader.h>
#include <foundation/notification_center.h>
#include <maps/location_manager.h>
#include <xpc/connection.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace flc {

inline constexpr const char *kFLMapsBundleIdentifier = "com.corvane.FarloMaps";
inline constexpr const char *kMapsApplicationIdentifier = "com.corvane.Maps";
// The server's own client of the tile loader; a fetch's loads use "<client>-<request identifier>".
inline constexpr const char *kTileClient = "CompanionService";
inline constexpr const char *kServerLogCategory = "FLCServer";

class FLCServer : public fl::FLDeviceConnectionObserver,
                  public SKVResourceManifestTileGroupObserver,
                  public FLCSyncManagerDelegate,
                  public std::enable_shared_from_this<FLCServer> {
public:
    struct Options {
        ResourceFolders resources;
        // Whether the phone's maps application runs (PING with PING_REQUIRE_MAPS_RUNNING).
        std::function<bool()> mapsApplicationRunning;
        // The map-data configuration of the paired device, or none (the registry's first device).
        std::function<std::optional<SKVResourceManifestConfiguration>()> pairedConfiguration;
        MapsApplication maps;
        // The files of the maps data sync (none: the platform's folders) and its activity service.
        std::optional<SyncFolders> syncFolders;
        std::string syncServiceName = kMapsSyncService;
        // Opens a URL on the phone; YES when it opened (the workspace's openURL).
        std::function<bool(const std::string &)> openURL;
    };
    // The options of the running daemon: the map-data framework's folders and the app-lifecycle
    // service's running pid.
    static Options defaultOptions();

    // The process's one server, made on first use with the process's one connection, which it
    // sets up before the connection opens the messaging service.
    static std::shared_ptr<FLCServer> sharedInstance();

    // A server on `connection`: queues attached, handlers registered. Handlers hold the server
    // weakly, so one that arrives after it went does nothing.
    static std::shared_ptr<FLCServer> create(std::shared_ptr<fl::FLDeviceConnection> connection,
                                             Options options);
    ~FLCServer() override;
    FLCServer(const FLCServer &) = delete;
    FLCServer &operator=(const FLCServer &) = delete;

    const std::shared_ptr<fl::FLTileMessageQueue> &tileMessageQueue() const { return tileMessageQueue_; }

    // Rebuilds the manifest manager and tile loader when the paired device's configuration changed
    // (at construction and on every pairing).
    void updateManifestConfiguration();

    void resourceManifestManagerDidChangeActiveTileGroup(SKVResourceManifestManager &manager) override;

    // Losing the paired device stops and forgets every location relay.
    void connectionDidChangeDeviceConnectivity(fl::FLDeviceConnection &, bool connected) override;
    // The restarted wrist maps application gets the last route again, when one was ever sent.
    void connectionNeedsStateSynchronization(fl::FLDeviceConnection &) override;

    // ---- Navigation (the map-data framework's reports; each runs on the route queue) ----
    // `reporter`: the XPC connection that reported, remembered as the navigation connection.
    void updateNavigationRouteDetails(std::optional<platform::Data> details,
                                      std::optional<platform::Data> status,
                                      std::optional<platform::Data> context, const void *reporter = nullptr);
    void updateNavigationRouteStatus(std::optional<platform::Data> status);
    void pingForNavigationBarrier(std::function<void()> reply);
    // Sends empty details and status with the final context; the navigation connection is ended
    // through `invalidate` (the XPC side's), when given.
    void invalidateNavigationSessionWithRouteContext(
        std::optional<platform::Data> context,
        std::function<void(const void *navigation)> invalidate = nullptr);
    // A Skorvath connection that went is no longer the navigation connection.
    void forgetNavigationConnection(const void *connection);
    // The maps application's preview route: a status of feedback type 8 made from the details.
    // `caller`: the maps-app connection, remembered as the directions controller.
    void showPreviewRoute(std::optional<platform::Data> details, std::optional<platform::Data> context,
                          const void *caller = nullptr);
    // ---- Maps data sync ----
    const std::shared_ptr<FLCSyncManager> &syncManager() const { return syncManager_; }
    void syncManagerDidUpdate(FLCSyncManager &manager) override;
    void updatedHistoryItem(const HDWSearchRequestStorage &item) override;
    void
    syncManagerDidRequestInitialSync(FLCSyncManager &manager,
                                     std::function<void(std::optional<platform::Error>)> completion) override;
    // The maps application's requests; each reply (when given) follows its work.
    void requestSyncUpdate(std::function<void()> reply);
    void syncBookmarks(std::function<void()> reply);
    void syncHistory(std::function<void()> reply);
    void setDroppedPin(const std::optional<platform::Value> &pin);

    // ---- Maps-app connections ----
    void addMapsAppPeer(const std::shared_ptr<FLMapsAppPeer> &peer);
    // A peer that went; the directions controller no longer when it was that one.
    void removeMapsAppPeer(const FLMapsAppPeer *peer);
    std::vector<std::shared_ptr<FLMapsAppPeer>> mapsAppPeers();

    // Runs on the route queue after every report before it: for tests and the XPC barrier.
    void onRouteQueue(std::function<void()> work);

    // The relay of a bundle identifier, made on first use; none for an empty identifier.
    std::shared_ptr<FLCLocationManager> locationManagerForBundleIdentifier(const std::string &identifier);
    // The relay whose effective identifier is `effective`, made on first use under its bundle
    // identifier; none for an empty identifier.
    std::shared_ptr<FLCLocationManager>
    locationManagerForEffectiveBundleIdentifier(const std::string &effective);

private:
    explicit FLCServer(Options options);
    // Queues, handlers and the connection observer, on the connection the server then answers on.
    void setUp(fl::FLDeviceConnection &connection);
    // The sync coordinator and the XPC endpoints, opened once the connection knows whether the
    // wrist is there: a begin or request taken earlier would find it "not connected" and fail.
    void serve();
    // The two XPC endpoints (endpoints.cpp).
    struct Endpoints;
    void listen();
    void stopListening();
    void accept(const std::string &service, const platform::xpc::ConnectionRef &connection);
    void attachQueues();
    void registerHandlers();
    void reply(const fl::MessagePtr &request, std::shared_ptr<fl::FLReply> reply,
               const std::optional<fl::SendOptions> &options = std::nullopt);

    void ping(const fl::MessagePtr &message);
    void fetchResource(const fl::MessagePtr &message);
    void openURL(const fl::MessagePtr &message);
    void fetchTiles(const fl::MessagePtr &message);
    void cancelTiles(const fl::MessagePtr &message);
    void reportCorruptTile(const fl::MessagePtr &message);
    void checkinWithTileGroup(const fl::MessagePtr &message);
    void startLocationUpdate(const fl::MessagePtr &message);
    void stopLocationUpdate(const fl::MessagePtr &message);
    void setWantsAllNavStatusUpdates(const fl::MessagePtr &message);
    void previewNav(const fl::MessagePtr &message);
    void placeDataLookup(const fl::MessagePtr &message);
    // Hops to the main queue, where the prediction starts.
    void fetchRoutePrescia(const fl::MessagePtr &message);
    void fetchRoutePresciaForMessage(const fl::MessagePtr &message);
    // The maps location manager with the maps application's authorization, made on first use.
    std::shared_ptr<maps::MapsLocationManager> mapsLocationManager();
    void fetchCurrentCountryCode(const fl::MessagePtr &message);
    void startNav(const fl::MessagePtr &message);
    void clearNavPreview(const fl::MessagePtr &message);
    void stopNav(const fl::MessagePtr &message);
    void dismissNavSafetyAlert(const fl::MessagePtr &message);
    // Start and clear: `send` each maps-app connection its request; the assertion ends after the last.
    void holdForEveryMapsApp(void (FLMapsAppPeer::*send)(std::function<void()>));
    // The assertion fields, under assertionMutex_.
    // A new request's assertion: the previous one ends now; the new one is stored once taken, and
    // ended by endAssertion of its serial (even before it was stored) or by a newer request.
    uint64_t reserveAssertion();
    void storeAssertion(uint64_t serial, std::function<void()> invalidate);
    void endAssertion(uint64_t serial);
    void finishPreview(const fl::MessagePtr &message, uint64_t assertion, std::shared_ptr<fl::FLReply> reply);
    // Route queue only.
    void routeUpdate(std::optional<platform::Data> details, std::optional<platform::Data> status,
                     std::optional<platform::Data> context);
    void sendRouteStatus(const std::optional<SKVCompanionRouteStatus> &status);
    void forceUpdateManifest(const fl::MessagePtr &message);
    void sendActiveTileGroup(const SKVResourceManifestManager &manager);
    std::shared_ptr<SKVResourceManifestManager> manifestManager();
    std::shared_ptr<SKVTileLoader> tileLoader();

    struct TileFetch;
    void tileLoaded(const std::shared_ptr<TileFetch> &fetch, const SKVTileKey &key,
                    const std::optional<platform::Data> &data, const std::optional<platform::Error> &error,
                    const std::optional<platform::Value::Dictionary> &info);
    void finishFetch(const std::shared_ptr<TileFetch> &fetch);

    std::shared_ptr<fl::FLDeviceConnection> ownedConnection_;
    fl::FLDeviceConnection *connection_ = nullptr;
    Options options_;
    std::shared_ptr<fl::FLTileMessageQueue> tileMessageQueue_;
    std::vector<std::pair<int32_t, std::string>> observerTokens_;
    std::shared_ptr<FLCSyncManager> syncManager_;
    // The wrist's half of a first sync refused while the wrist was not connected: sent once it is.
    std::mutex initialSyncMutex_;
    std::function<void(std::optional<platform::Error>)> initialSyncOnConnect_;
    void sendInitialSync(std::function<void(std::optional<platform::Error>)> completion);
    void sendWaitingInitialSync();
    std::shared_ptr<Endpoints> endpoints_;
    platform::ObserverToken registryObserver_;
    // The configuration and what was made for it.
    std::mutex manifestMutex_;
    std::optional<SKVResourceManifestConfiguration> manifestConfiguration_;
    std::shared_ptr<SKVResourceManifestManager> manifestManager_;
    std::shared_ptr<SKVTileLoader> tileLoader_;
    // The route fields and their sends, in the order the wrist sees them.
    platform::QueueRef routeQueue_;
    bool shouldSendAllNavStatusUpdates_ = false;
    std::optional<SKVCompanionRouteStatus> lastRouteStatus_, lastSentRouteStatus_;
    std::optional<platform::Data> lastSentRouteDetailsData_, lastSentRouteContext_;
    const void *skvNavigationConnection_ = nullptr;
    std::mutex assertionMutex_;
    std::function<void()> assertion_; // ends the current assertion
    uint64_t assertionSerial_ = 0;    // the newest request's assertion
    uint64_t endedSerial_ = 0;        // the newest assertion already ended
    uint32_t assertionToken_ = 0;
    uint32_t numConnectionsHoldingAssertion_ = 0;
    std::mutex connectionsMutex_;
    std::vector<std::shared_ptr<FLMapsAppPeer>> mapsPeers_;
    const void *directionsControllerConnection_ = nullptr;
    std::once_flag mapsLocationManagerOnce_;
    std::shared_ptr<maps::MapsLocationManager> mapsLocationManager_;
    std::mutex locationManagersMutex_;
    std::map<std::string, std::shared_ptr<FLCLocationManager>> locationManagers_;
    // Fetches by request identifier, for cancels only: each fetch's state is held by its loads.
    std::mutex pendingTilesMutex_;
    std::map<std::string, std::shared_ptr<TileFetch>> pendingTiles_;
};

} // namespace flc
