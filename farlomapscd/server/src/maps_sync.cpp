// The server's side of the maps data sync: the wrist's half of the first sync (START_INITIAL_SYNC),
// the maps application's sync requests, and the pin and history updates broadcast to it.
#include <FLCServer/server.h>

#include <FLMessages/extras.h>
#include <FLMessages/names.h>
#include <Skorvath/defaults.h>

namespace flc {

void FLCServer::syncManagerDidUpdate(FLCSyncManager &manager) {
    const auto pins = manager.pins();
    // Only the first pin is passed on. With no pins the peers get an empty value, so they are told
    // of the removal too.
    const platform::Value pin = pins.empty() ? platform::Value() : pins.front().droppedPin;
    for (const auto &peer : mapsAppPeers())
        peer->updateDroppedPin(pin);
}

void FLCServer::updatedHistoryItem(const HDWSearchRequestStorage &item) {
    for (const auto &peer : mapsAppPeers())
        peer->updateHistoryItem(item);
}

void FLCServer::syncManagerDidRequestInitialSync(
    FLCSyncManager &, std::function<void(std::optional<platform::Error>)> completion) {
    sendInitialSync(std::move(completion));
}

// Sends the request to the wrist and reports through the completion, except when the wrist is not
// connected. The completion is then kept, and sendWaitingInitialSync starts the whole request
// again with it.
void FLCServer::sendInitialSync(std::function<void(std::optional<platform::Error>)> completion) {
    auto message = std::make_shared<fl::FLMessage>();
    message->setType(fl::START_INITIAL_SYNC);
    // The default can be overridden in the settings; a stored value that does not read as a number
    // falls back to 30 seconds.
    const double timeout =
        SKVGetDefault("InitialSyncRemoteTimeout", platform::Value(30.0)).asDouble().value_or(30.0);
    std::weak_ptr<FLCServer> weak = weak_from_this();
    connection_->sendMessage(message,
                             fl::SendOptions{{fl::FLSendMessageOptionReplyTimeout, platform::Value(timeout)}},
                             [weak, completion](fl::ReplyPtr reply, std::optional<platform::Error> error) {
                                 // Never sent, as the wrist was not there: the first sync would report done
                                 // without the wrist's half, so it waits for the wrist instead.
                                 auto self = weak.lock();
                                 // Only a not-connected error is held back. Any other failure, a
                                 // timed-out reply included, goes on to the completion. If the
                                 // server is already gone there is nowhere to keep the completion,
                                 // so it gets this error as well.
                                 if (self && error && error->domain() == fl::kFLDeviceConnectionErrorDomain &&
                                     error->code() == fl::FLDeviceConnectionErrorNotConnected) {
                                     {
                                         std::lock_guard lock(self->initialSyncMutex_);
                                         self->initialSyncOnConnect_ = completion;
                                     }
                                     // The connection may return between the failed send and the
                                     // store above, and a connect handler running in that gap
                                     // would have found nothing to resume. Checking after the
                                     // store closes the gap.
                                     if (self->connection_->isConnected()) // came back before it was kept
                                         self->sendWaitingInitialSync();
                                     return;
                                 }
                                 // A delivered reply can still carry a failure in its ERROR
                                 // argument, which becomes the result.
                                 if (!error && reply)
                                     if (const fl::FLArgument *carried = reply->argumentForTag(fl::ERROR))
                                         error = fl::errorValue(*carried);
                                 if (completion)
                                     completion(error);
                             });
}

void FLCServer::sendWaitingInitialSync() {
    std::function<void(std::optional<platform::Error>)> completion;
    {
        std::lock_guard lock(initialSyncMutex_);
        // Taken and cleared in one step, so when the connect path and the check in sendInitialSync
        // both get here, only one of them resends. The resend happens after the lock is released
        // because its callback may take the same mutex.
        completion = std::exchange(initialSyncOnConnect_, nullptr);
    }
    if (completion)
        sendInitialSync(std::move(completion));
}

void FLCServer::requestSyncUpdate(std::function<void()> reply) {
    syncManager_->requestSyncUpdate();
    // The reply is called as soon as the manager's call returns and carries no result. The
    // bookmark and history requests below do the same.
    if (reply)
        reply();
}

void FLCServer::syncBookmarks(std::function<void()> reply) {
    syncManager_->syncBookmarks();
    if (reply)
        reply();
}

void FLCServer::syncHistory(std::function<void()> reply) {
    syncManager_->syncHistory();
    if (reply)
        reply();
}

void FLCServer::setDroppedPin(const std::optional<platform::Value> &pin) { syncManager_->setDroppedPin(pin); }

} // namespace flc
