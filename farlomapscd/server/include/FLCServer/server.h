// FLCServer: the phone's end of the wrist maps application. It gives the paired-device connection
// its per-type send queues and answers each message the wrist sends with at most one reply.
//
// Invariants: the queues are attached before any handler is registered, so nothing the server sends
// bypasses its limits; handlers run one at a time on the connection's queue and never throw.
#pragma once

#include <FLCServer/resources.h>

#include <FLConnection/device_connection.h>
#include <FLConnection/tile_message_queue.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace flc {

inline constexpr const char *kFLMapsBundleIdentifier = "com.corvane.FarloMaps";
inline constexpr const char *kMapsApplicationIdentifier = "com.corvane.Maps";

class FLCServer : public fl::FLDeviceConnectionObserver, public std::enable_shared_from_this<FLCServer> {
public:
    struct Options {
        ResourceFolders resources;
        // Whether the phone's maps application runs (PING with PING_REQUIRE_MAPS_RUNNING).
        std::function<bool()> mapsApplicationRunning;
    };
    // The options of the running daemon: the map-data framework's folders and the app-lifecycle
    // service's running pid.
    static Options defaultOptions();

    // The process's one server on the process's one connection, made on first use.
    static std::shared_ptr<FLCServer> sharedInstance();

    // A server on `connection`: queues attached, handlers registered. Handlers hold the server
    // weakly, so one that arrives after it went does nothing.
    static std::shared_ptr<FLCServer> create(std::shared_ptr<fl::FLDeviceConnection> connection,
                                             Options options);
    ~FLCServer() override;
    FLCServer(const FLCServer &) = delete;
    FLCServer &operator=(const FLCServer &) = delete;

    const std::shared_ptr<fl::FLTileMessageQueue> &tileMessageQueue() const { return tileMessageQueue_; }

private:
    FLCServer(std::shared_ptr<fl::FLDeviceConnection> connection, Options options);
    void attachQueues();
    void registerHandlers();
    void reply(const fl::MessagePtr &request, std::shared_ptr<fl::FLReply> reply,
               const std::optional<fl::SendOptions> &options = std::nullopt);

    void ping(const fl::MessagePtr &message);
    void fetchResource(const fl::MessagePtr &message);

    std::shared_ptr<fl::FLDeviceConnection> connection_;
    Options options_;
    std::shared_ptr<fl::FLTileMessageQueue> tileMessageQueue_;
    std::vector<std::pair<int32_t, std::string>> observerTokens_;
};

} // namespace flc
