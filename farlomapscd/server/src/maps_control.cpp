// The maps application's navigation from the wrist: PREVIEW_NAV, START_NAV, CLEAR_NAV_PREVIEW,
// STOP_NAV and DISMISS_NAV_SAFETY_ALERT, the one process assertion they share, and the maps-app
// connections they broadcast to. The assertion fields are only touched under assertionMutex_; the
// connection list under connectionsMutex_, copied before any send.
#include <FLCServer/server.h>

#include <FLCServer/errors.h>

#include <FLMessages/extras.h>
#include <FLMessages/names.h>
#include <Skorvath/log.h>
#include <Skorvath/map_item.h>
#include <maps/map_item.h>

namespace flc {

namespace {

constexpr uint64_t kWalking = 2;

// An absent argument and one without data both give nullopt. The bytes are copied, so the result
// does not depend on the message staying alive.
std::optional<platform::Data> bytesArgument(const fl::FLMessage &message, int32_t tag) {
    const fl::FLArgument *argument = message.argumentForTag(tag);
    if (!argument || !argument->dataValue())
        return std::nullopt;
    return platform::Data(argument->dataValue()->begin(), argument->dataValue()->end());
}

} // namespace

// ---- Maps-app connections ----

void FLCServer::addMapsAppPeer(const std::shared_ptr<FLMapsAppPeer> &peer) {
    std::lock_guard lock(connectionsMutex_);
    mapsPeers_.push_back(peer);
}

void FLCServer::removeMapsAppPeer(const FLMapsAppPeer *peer) {
    std::lock_guard lock(connectionsMutex_);
    std::erase_if(mapsPeers_, [peer](const auto &held) { return held.get() == peer; });
    // This is a bare pointer used for identity, so it is cleared under the same lock that drops
    // the peer and cannot outlast it in the list.
    if (directionsControllerConnection_ == peer)
        directionsControllerConnection_ = nullptr;
}

std::vector<std::shared_ptr<FLMapsAppPeer>> FLCServer::mapsAppPeers() {
    // Callers loop over the returned copy without the lock, so a peer may be added or removed
    // meanwhile, and the shared pointers keep each copied peer alive until the loop ends.
    std::lock_guard lock(connectionsMutex_);
    return mapsPeers_;
}

// ---- The assertion ----

uint64_t FLCServer::reserveAssertion() {
    // Takes the current assertion out and issues the next serial in one locked step, making every
    // older serial stale. The old assertion is invalidated after the lock is released, so its code
    // never runs under assertionMutex_.
    std::function<void()> previous;
    uint64_t serial;
    {
        std::lock_guard lock(assertionMutex_);
        previous = std::exchange(assertion_, nullptr);
        serial = ++assertionSerial_;
    }
    if (previous)
        previous();
    return serial;
}

void FLCServer::storeAssertion(uint64_t serial, std::function<void()> invalidate) {
    {
        std::lock_guard lock(assertionMutex_);
        // The grant handler may finish before takeAssertion returns. If serial 5 is reserved and
        // its handler calls endAssertion(5) first, endedSerial_ is already 5, so the late function
        // is invalidated below rather than kept with nobody left to end it. A serial overtaken by
        // 6 takes the same path.
        if (assertionSerial_ == serial && endedSerial_ != serial) {
            assertion_ = std::move(invalidate);
            return;
        }
    }
    // Replaced or already finished before it was stored.
    if (invalidate)
        invalidate();
}

void FLCServer::endAssertion(uint64_t serial) {
    std::function<void()> ended;
    {
        std::lock_guard lock(assertionMutex_);
        if (assertionSerial_ != serial)
            return; // a newer request holds the assertion now
        // Recorded even when assertion_ is still empty, because that is how storeAssertion learns
        // that the request ended before its function arrived.
        endedSerial_ = serial;
        ended = std::exchange(assertion_, nullptr);
    }
    if (ended)
        ended();
}

// ---- PREVIEW_NAV ----

void FLCServer::finishPreview(const fl::MessagePtr &message, uint64_t assertion,
                              std::shared_ptr<fl::FLReply> answer) {
    // The reply is handed over before the assertion is dropped.
    reply(message, std::move(answer));
    endAssertion(assertion);
}

void FLCServer::previewNav(const fl::MessagePtr &message) {
    const auto destinationBytes = bytesArgument(*message, fl::DIRECTIONS_DESTINATION);
    const auto sourceBytes = bytesArgument(*message, fl::DIRECTIONS_SOURCE);
    const auto context = bytesArgument(*message, fl::DIRECTIONS_ROUTE_CONTEXT);
    auto destination = destinationBytes ? maps::mapItemFromStorage(*destinationBytes) : std::nullopt;
    // Only the destination is required. A missing or undecodable source falls back to the current
    // location below.
    if (!destination) {
        reply(message, errorReply(serverError(kUnusableRequest)));
        return;
    }
    std::optional<maps::MapItem> source = sourceBytes ? maps::mapItemFromStorage(*sourceBytes) : std::nullopt;
    if (!source)
        source = maps::mapItemForCurrentLocation();
    const fl::FLArgument *transport = message->argumentForTag(fl::DIRECTIONS_TRANSPORT_TYPE);
    // Walking needs an explicit match; a missing or different transport type means driving.
    const auto mode = transport && transport->intValue() == kWalking ? maps::DirectionsMode::Walking
                                                                     : maps::DirectionsMode::Driving;
    const auto url = maps::directionsURL({*source, *destination}, mode);
    const auto &app = options_.maps;
    if (!url) {
        reply(message, errorReply(serverError(kNoDirectionsURL)));
        return;
    }
    if (!app.centreServerExists || !app.centreServerExists()) {
        // With no launcher set, ESRCH stands in as a nonzero result, so the request takes the same
        // failure path as a launch that failed.
        const int launched = app.launchInBackground ? app.launchInBackground() : ESRCH;
        if (launched != 0) {
            SKVLog(kServerLogCategory, platform::log::Level::Error,
                   "Failed to launch Maps in the background");
            platform::Error failed = serverError(kLaunchFailed);
            failed.setInfo(platform::kLocalizedFailureReasonKey,
                           app.launchErrorText ? app.launchErrorText(launched) : std::string());
            reply(message, errorReply(failed));
            return;
        }
    }
    // Checked before reserveAssertion, which would otherwise invalidate another request's
    // assertion with nothing to put in its place.
    if (!app.takeAssertion) {
        reply(message, errorReply(serverError(kAssertionNotGranted)));
        return;
    }
    // The server stores the function that ends the assertion, and that function can keep this
    // handler alive. A strong pointer here could therefore make the server own itself.
    std::weak_ptr<FLCServer> weak = weak_from_this();
    // Reserved before the assertion is taken, since the handler needs the serial and may run
    // before storeAssertion does.
    const uint64_t serial = reserveAssertion();
    storeAssertion(serial, app.takeAssertion([weak, message, serial, url = *url, context](bool granted) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!granted) {
            self->finishPreview(message, serial, errorReply(serverError(kAssertionNotGranted)));
            return;
        }
        {
            std::lock_guard lock(self->assertionMutex_);
            // Moving the token on makes peer completions still due from an earlier start or clear
            // request fail their token check.
            ++self->assertionToken_;
        }
        platform::Value request =
            platform::Value::dictionary({{"navigationURL", url}, {"originIsActiveCuffet", true}});
        if (context)
            request.set("navigationRouteContext", platform::Value(*context));
        const auto answer = self->options_.maps.send("prepareNavigating", request);
        // Without an answer both values stay empty. The state then does not count as 0, and the
        // request ends as refused.
        const platform::Value state = answer ? (*answer)["navigationState"] : platform::Value();
        const platform::Value info = answer ? (*answer)["userInfo"] : platform::Value();
        const auto warning = info["safetyWarning"].asUInt64();
        // A safety warning counts as success whatever the state. State 0 alone gives a plain
        // success, state 3 with warning 1 gives a success carrying 1, and state 3 without a
        // warning falls through to the error reply.
        if (state.asUInt64() == 0u || warning) {
            auto success = successReply();
            if (warning) {
                fl::FLArgument type;
                type.setTag(fl::DIRECTIONS_SAFETY_WARNING_TYPE);
                type.setIntValue(*warning);
                success->addArgument(type);
            }
            self->finishPreview(message, serial, success);
            return;
        }
        auto refused = SKVErrorFromDictionary(info["error"]);
        self->finishPreview(message, serial,
                            errorReply(refused ? *refused : serverError(kNavigationRefused)));
    }));
}

// ---- START_NAV, CLEAR_NAV_PREVIEW, STOP_NAV, DISMISS_NAV_SAFETY_ALERT ----

void FLCServer::holdForEveryMapsApp(void (FLMapsAppPeer::*send)(std::function<void()>)) {
    // Takes one assertion for the whole broadcast and ends it when the last peer has called its
    // completion. The member pointer selects which peer method is sent, so starting and clearing
    // share this counting.
    if (!options_.maps.takeAssertion)
        return;
    std::weak_ptr<FLCServer> weak = weak_from_this();
    const uint64_t serial = reserveAssertion();
    storeAssertion(serial, options_.maps.takeAssertion([weak, serial, send](bool granted) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!granted) {
            SKVLog(kServerLogCategory, platform::log::Level::Error, "Failed to acquire process assertion");
            // endAssertion locks assertionMutex_ itself, so it has to run before the lock below is
            // taken.
            self->endAssertion(serial);
            std::lock_guard lock(self->assertionMutex_);
            self->numConnectionsHoldingAssertion_ = 0;
            return;
        }
        const auto peers = self->mapsAppPeers();
        uint32_t token;
        {
            std::lock_guard lock(self->assertionMutex_);
            token = ++self->assertionToken_;
            // The count comes from the same copy the loop walks and is set before the first send,
            // because a peer may complete from inside its own call.
            self->numConnectionsHoldingAssertion_ = static_cast<uint32_t>(peers.size());
        }
        for (const auto &peer : peers)
            ((*peer).*send)([weak, token, serial] {
                auto owner = weak.lock();
                if (!owner)
                    return;
                bool last = false;
                {
                    std::lock_guard lock(owner->assertionMutex_);
                    // A completion counts only for the broadcast that issued it. With three peers
                    // the count goes 3, 2, 1, 0 and the last one ends the assertion. If a newer
                    // request has moved the token from 7 to 8, a late completion holding 7 returns
                    // here and leaves the new count alone.
                    if (token != owner->assertionToken_ || owner->numConnectionsHoldingAssertion_ == 0)
                        return;
                    last = --owner->numConnectionsHoldingAssertion_ == 0;
                }
                // Called outside the block above, as endAssertion takes the same mutex.
                if (last)
                    owner->endAssertion(serial);
            });
    }));
}

void FLCServer::startNav(const fl::MessagePtr &) {
    holdForEveryMapsApp(&FLMapsAppPeer::startDirectionsToPreviewRoute);
}

void FLCServer::clearNavPreview(const fl::MessagePtr &) {
    holdForEveryMapsApp(&FLMapsAppPeer::clearPreviewRoute);
}

void FLCServer::stopNav(const fl::MessagePtr &) {
    // Sent directly, with no assertion and no completion to wait for.
    for (const auto &peer : mapsAppPeers())
        peer->stopDirections();
}

void FLCServer::dismissNavSafetyAlert(const fl::MessagePtr &) {
    const auto &app = options_.maps;
    // An alert can only be dismissed in a running maps application, so unlike a preview this does
    // not launch one.
    if (!app.centreServerExists || !app.centreServerExists() || !app.takeAssertion)
        return;
    std::weak_ptr<FLCServer> weak = weak_from_this();
    const uint64_t serial = reserveAssertion();
    storeAssertion(serial, app.takeAssertion([weak, serial](bool granted) {
        auto self = weak.lock();
        if (!self || !granted)
            return;
        {
            std::lock_guard lock(self->assertionMutex_);
            // As in a preview, completions of earlier broadcasts become stale from here.
            ++self->assertionToken_;
        }
        (void)self->options_.maps.send("dismissNavigationSafetyAlert", platform::Value());
        // The assertion is held across the send and released once that call has returned.
        self->endAssertion(serial);
    }));
}

} // namespace flc
