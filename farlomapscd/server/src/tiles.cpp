// FETCH_TILES, CANCEL_TILES and REPORT_CORRUPT_TILE. A fetch owns its state (the keys still awaited
// and whether it was answered), held by its loads' completions; the server's table serves cancels
// only. So a request identifier used again, or a key asked twice, still gets one closing reply per
// fetch, and a completion after the fetch was answered sends nothing more.
#include <FLCServer/server.h>

#include <FLMessages/extras.h>
#include <FLMessages/names.h>
#include <Skorvath/log.h>

namespace flc {

namespace {

constexpr uint32_t kTilePriority = 0x7FFFFFFE;
constexpr uint32_t kTileLoadOptions = 3;

fl::SendOptions mapTileOptions() { return {{fl::FLSendMessageOptionMapTile, platform::Value(true)}}; }

fl::FLArgument bytesArgument(int32_t tag, const std::vector<uint8_t> &bytes) {
    fl::FLArgument argument;
    argument.setTag(tag);
    argument.setDataValue(fl::Bytes(bytes.begin(), bytes.end()));
    return argument;
}

fl::FLArgument textArgument(int32_t tag, const std::string &text) {
    fl::FLArgument argument;
    argument.setTag(tag);
    argument.setStringValue(text);
    return argument;
}

// USER_INFO: the preliminary flag, the source and the tile's URL, each only when present.
fl::FLArgument userInfoArgument(const platform::Value::Dictionary &info) {
    fl::FLArgument argument;
    argument.setTag(fl::USER_INFO);
    auto tuple = [&](const char *key) {
        fl::FLStringToObjectTuple made;
        made.setKey(std::string(key));
        return made;
    };
    if (auto found = info.find(SKVTileLoadResultIsPreliminaryKey); found != info.end()) {
        auto made = tuple(SKVTileLoadResultIsPreliminaryKey);
        made.setBoolValue(found->second.asBool().value_or(false));
        argument.addStringToObjectMap(made);
    }
    if (auto found = info.find(SKVTileLoadResultSourceKey); found != info.end()) {
        auto made = tuple(SKVTileLoadResultSourceKey);
        made.setIntValue(found->second.asUInt64().value_or(0));
        argument.addStringToObjectMap(made);
    }
    if (auto found = info.find("tileURL"); found != info.end() && found->second.asText()) {
        auto made = tuple("tileURL");
        made.setStringValue(*found->second.asText());
        argument.addStringToObjectMap(made);
    }
    return argument;
}

std::string textOf(const fl::FLMessage &message, int32_t tag) {
    const fl::FLArgument *argument = message.argumentForTag(tag);
    return argument && argument->stringValue() ? *argument->stringValue() : std::string();
}

} // namespace

struct FLCServer::TileFetch {
    std::string requestIdentifier;
    std::string client;
    fl::MessagePtr message;
    std::shared_ptr<SKVTileLoader> loader; // the one its client was opened on
    // Guarded by the server's pendingTilesMutex_.
    SKVTileKeyList keys;
    bool answered = false;
};

void FLCServer::fetchTiles(const fl::MessagePtr &message) {
    const fl::FLArgument *requests = message->argumentForTag(fl::TILE_REQUESTS);
    const fl::FLArgument *identifier = message->argumentForTag(fl::REQUEST_IDENTIFIER);
    if (!requests || requests->tileRequestValues().empty() || !identifier || !identifier->stringValue())
        return;
    const auto loader = tileLoader();
    if (!loader)
        return;
    auto fetch = std::make_shared<TileFetch>();
    fetch->requestIdentifier = *identifier->stringValue();
    fetch->client = std::string(kTileClient) + "-" + fetch->requestIdentifier;
    fetch->message = message;
    fetch->loader = loader;
    std::weak_ptr<FLCServer> weak = weak_from_this();
    bool none;
    {
        // Held until the last load started, so no completion empties the list before every key is in.
        std::lock_guard lock(pendingTilesMutex_);
        pendingTiles_[fetch->requestIdentifier] = fetch;
        loader->openForClient(fetch->client);
        for (const auto &request : requests->tileRequestValues()) {
            if (!request.tileKey() || request.tileKey()->size() != kSKVTileKeySize) {
                SKVLog(kServerLogCategory, platform::log::Level::Error,
                       "Invalid tile key requested. Ignoring...");
                continue;
            }
            const SKVTileKey key(request.tileKey()->begin(), request.tileKey()->end());
            fetch->keys.addKey(key);
            auto cached = request.cachedETag();
            loader->loadKey(
                key, kTilePriority, fetch->client, kTileLoadOptions, platform::Queue::global(), [] {},
                [weak, fetch, cached](const SKVTileKey &loaded, std::optional<platform::Data> data,
                                      std::optional<platform::Error> error,
                                      std::optional<platform::Value::Dictionary> info) {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    // A tile the wrist holds in the same version goes without its bytes.
                    if (data && cached && info) {
                        auto etag = info->find(SKVTileLoadResultETagKey);
                        if (etag != info->end() && etag->second.asText() && *etag->second.asText() == *cached)
                            data.reset();
                    }
                    // Sent from the connection's queue: a send waits for a turn of it, and loads
                    // completing at once would hold every thread of the global queue waiting,
                    // the transport's own work among what then cannot run.
                    self->connection_->queue()->async([weak, fetch, loaded, data = std::move(data),
                                                       error = std::move(error), info = std::move(info)] {
                        if (auto server = weak.lock())
                            server->tileLoaded(fetch, loaded, data, error, info);
                    });
                });
        }
        none = fetch->keys.count() == 0;
        if (none) {
            fetch->answered = true;
            pendingTiles_.erase(fetch->requestIdentifier);
        }
    }
    // Every key malformed: nothing will complete, so the fetch is answered now.
    if (none)
        finishFetch(fetch);
}

void FLCServer::tileLoaded(const std::shared_ptr<TileFetch> &fetch, const SKVTileKey &key,
                           const std::optional<platform::Data> &data,
                           const std::optional<platform::Error> &error,
                           const std::optional<platform::Value::Dictionary> &info) {
    auto tile = std::make_shared<fl::FLMessage>();
    tile->setType(fl::FETCHED_TILE);
    tile->addArgument(textArgument(fl::REQUEST_IDENTIFIER, fetch->requestIdentifier));
    tile->addArgument(bytesArgument(fl::TILE_KEY, key));
    if (error) {
        tile->addArgument(fl::argumentWithErrorValue(*error, fl::ERROR));
    } else {
        if (info) {
            auto etag = info->find(SKVTileLoadResultETagKey);
            if (etag != info->end() && etag->second.asText() && !etag->second.asText()->empty())
                tile->addArgument(textArgument(fl::ETAG, *etag->second.asText()));
        }
        if (data)
            tile->addArgument(bytesArgument(fl::DATA, *data));
        if (info)
            tile->addArgument(userInfoArgument(*info));
    }
    connection_->sendMessage(tile, mapTileOptions());
    bool complete = false;
    {
        std::lock_guard lock(pendingTilesMutex_);
        fetch->keys.removeKey(key);
        if (fetch->answered) {
            SKVLog(kServerLogCategory, platform::log::Level::Error, "HUH?");
        } else if (fetch->keys.count() == 0) {
            fetch->answered = complete = true;
            auto entry = pendingTiles_.find(fetch->requestIdentifier);
            if (entry != pendingTiles_.end() && entry->second == fetch)
                pendingTiles_.erase(entry);
        }
    }
    if (complete)
        finishFetch(fetch);
}

void FLCServer::finishFetch(const std::shared_ptr<TileFetch> &fetch) {
    fetch->loader->closeForClient(fetch->client);
    reply(fetch->message, std::make_shared<fl::FLReply>(), mapTileOptions());
}

void FLCServer::cancelTiles(const fl::MessagePtr &message) {
    const std::string identifier = textOf(*message, fl::REQUEST_IDENTIFIER);
    if (identifier.empty() && !message->argumentForTag(fl::REQUEST_IDENTIFIER))
        return;
    if (auto loader = tileLoader())
        loader->cancelAllForClient(std::string(kTileClient) + "-" + identifier);
    tileMessageQueue_->removeAllForRequestIdentifier(identifier);
}

void FLCServer::reportCorruptTile(const fl::MessagePtr &message) {
    const fl::FLArgument *key = message->argumentForTag(fl::TILE_KEY);
    if (!key || !key->dataValue() || key->dataValue()->size() != kSKVTileKeySize) {
        SKVLog(kServerLogCategory, platform::log::Level::Error, "Invalid tile key requested. Ignoring...");
        return;
    }
    if (auto loader = tileLoader())
        loader->reportCorruptTile(SKVTileKey(key->dataValue()->begin(), key->dataValue()->end()));
}

} // namespace flc
