// The navigation status relay: route details and status from the map-data framework (and the maps
// application's preview) to the wrist, the filter of status updates that change no manoeuvre,
// SET_WANTS_ALL_NAV_STATUS_UPDATES and the route sent again to a restarted wrist application. Every
// read and write of the route fields, and every route send, runs on the route queue.
#include <FLCServer/server.h>

#include <FLCServer/errors.h>

#include <FLMessages/extras.h>
#include <FLMessages/names.h>
#include <foundation/clock.h>

namespace flc {

namespace {

// Route details and status are both sent with this option.
fl::SendOptions urgent() { return {{fl::FLSendMessageOptionUrgent, platform::Value(true)}}; }

// An argument of `tag` holding the bytes, or without a value when there are none.
fl::FLArgument bytesOrNothing(int32_t tag, const std::optional<platform::Data> &bytes) {
    fl::FLArgument argument;
    argument.setTag(tag);
    if (bytes)
        argument.setDataValue(fl::Bytes(bytes->begin(), bytes->end()));
    return argument;
}

// Undecodable and empty bytes are no status.
std::optional<SKVCompanionRouteStatus> decodeStatus(const std::optional<platform::Data> &bytes) {
    if (!bytes || bytes->empty())
        return std::nullopt;
    return SKVCompanionRouteStatus::initWithData(*bytes);
}

// The counterpart of decodeStatus; no status stays no bytes, and bytesOrNothing then sends the
// argument without a value.
std::optional<platform::Data> encoded(const std::optional<SKVCompanionRouteStatus> &status) {
    return status ? std::optional(status->data()) : std::nullopt;
}

bool sameManoeuvre(const std::optional<SKVCompanionRouteStatus> &a,
                   const std::optional<SKVCompanionRouteStatus> &b) {
    // A missing status compares as feedback type 0 and step 0. Two statuses with type 2 and step 4
    // are the same manoeuvre even if their remaining times differ, while a move to step 5 is a
    // change.
    const int64_t feedbackA = a ? a->feedbackType : 0, feedbackB = b ? b->feedbackType : 0;
    const int32_t stepA = a ? a->effectiveStepID : 0, stepB = b ? b->effectiveStepID : 0;
    return feedbackA == feedbackB && stepA == stepB;
}

std::optional<platform::Data> bytesOf(const fl::FLMessage &message, int32_t tag) {
    const fl::FLArgument *argument = message.argumentForTag(tag);
    if (!argument || !argument->dataValue())
        return std::nullopt;
    return platform::Data(argument->dataValue()->begin(), argument->dataValue()->end());
}

} // namespace

// The work runs later, so callers capture a weak server pointer and own whatever data they pass
// in.
void FLCServer::onRouteQueue(std::function<void()> work) { routeQueue_->async(std::move(work)); }

void FLCServer::routeUpdate(std::optional<platform::Data> details, std::optional<platform::Data> status,
                            std::optional<platform::Data> context) {
    // Sends a full route and records it as both the latest and the last sent state. All three
    // arguments are always present, and one without a value tells the wrist that the part is gone.
    // Must run on the route queue.
    auto message = std::make_shared<fl::FLMessage>();
    message->setType(fl::UPDATE_NAV_ROUTE_DETAILS);
    message->addArgument(bytesOrNothing(fl::DIRECTIONS_ROUTE_DETAILS, details));
    message->addArgument(bytesOrNothing(fl::DIRECTIONS_ROUTE_STATUS, status));
    message->addArgument(bytesOrNothing(fl::DIRECTIONS_ROUTE_CONTEXT, context));
    // Details and context are moved only after the message has copied their bytes. The parameters
    // are taken by value, so callers may pass the stored fields themselves to send the same route
    // again.
    lastRouteStatus_ = lastSentRouteStatus_ = decodeStatus(status);
    lastSentRouteDetailsData_ = std::move(details);
    lastSentRouteContext_ = std::move(context);
    connection_->sendMessage(message, urgent());
}

void FLCServer::sendRouteStatus(const std::optional<SKVCompanionRouteStatus> &status) {
    // Only the last sent status changes here. The filter compares against it, so each status that
    // goes out has to be recorded.
    lastSentRouteStatus_ = status;
    auto message = std::make_shared<fl::FLMessage>();
    message->setType(fl::UPDATE_NAV_ROUTE_STATUS);
    message->addArgument(bytesOrNothing(fl::DIRECTIONS_ROUTE_STATUS, encoded(status)));
    connection_->sendMessage(message, urgent());
}

void FLCServer::updateNavigationRouteDetails(std::optional<platform::Data> details,
                                             std::optional<platform::Data> status,
                                             std::optional<platform::Data> context, const void *reporter) {
    // The lambda is mutable so that the captured bytes can be moved on rather than copied again.
    onRouteQueue([weak = weak_from_this(), details = std::move(details), status = std::move(status),
                  context = std::move(context), reporter]() mutable {
        if (auto self = weak.lock()) {
            // Remembers who reported the route, as an identity to compare or hand back later. It
            // is set in the same queued step as the route, so the two stay in order.
            self->skvNavigationConnection_ = reporter;
            self->routeUpdate(std::move(details), std::move(status), std::move(context));
        }
    });
}

void FLCServer::updateNavigationRouteStatus(std::optional<platform::Data> status) {
    onRouteQueue([weak = weak_from_this(), status = std::move(status)] {
        auto self = weak.lock();
        if (!self)
            return;
        // The comparison is with what the wrist was last sent, not with the last update received.
        const auto previous = self->lastSentRouteStatus_;
        // Stored even when the update is then filtered out, so that a wrist which later asks for
        // all updates gets the newest status and not the last one sent.
        self->lastRouteStatus_ = decodeStatus(status);
        if (!self->shouldSendAllNavStatusUpdates_ && sameManoeuvre(self->lastRouteStatus_, previous))
            return;
        self->sendRouteStatus(self->lastRouteStatus_);
    });
}

void FLCServer::pingForNavigationBarrier(std::function<void()> reply) {
    if (reply)
        reply();
}

void FLCServer::forgetNavigationConnection(const void *connection) {
    onRouteQueue([weak = weak_from_this(), connection] {
        // Cleared only if it is still the remembered one; a newer reporter may have taken over
        // before this work ran.
        if (auto self = weak.lock(); self && self->skvNavigationConnection_ == connection)
            self->skvNavigationConnection_ = nullptr;
    });
}

void FLCServer::invalidateNavigationSessionWithRouteContext(std::optional<platform::Data> context,
                                                            std::function<void(const void *)> invalidate) {
    onRouteQueue([weak = weak_from_this(), context = std::move(context), invalidate = std::move(invalidate)] {
        auto self = weak.lock();
        if (!self)
            return;
        // Details and status go out without values, which clears the route on the wrist while
        // still naming the context it belonged to.
        self->routeUpdate(std::nullopt, std::nullopt, context);
        // Taken and cleared in one step, so a reporter is handed to only one invalidation. The
        // callback may receive null when no reporter is remembered.
        const void *navigation = std::exchange(self->skvNavigationConnection_, nullptr);
        if (invalidate)
            invalidate(navigation);
    });
}

void FLCServer::showPreviewRoute(std::optional<platform::Data> details, std::optional<platform::Data> context,
                                 const void *caller) {
    {
        // This field belongs to connectionsMutex_ and not to the route queue, as removeMapsAppPeer
        // clears it under that lock.
        std::lock_guard lock(connectionsMutex_);
        directionsControllerConnection_ = caller;
    }
    // A preview arrives without a status, so one is made from the route's own ID and original
    // duration. Empty or undecodable details leave the status unset, but the details are still
    // sent on.
    std::optional<platform::Data> status;
    if (details && !details->empty())
        if (auto route = SKVCompanionRouteDetails::initWithData(*details)) {
            SKVCompanionRouteStatus preview;
            preview.routeID = route->routeID;
            preview.timestamp = platform::Clock::now().secondsSinceReferenceDate;
            preview.feedbackType = 8;
            preview.remainingTime = route->originalDuration;
            status = preview.data();
        }
    onRouteQueue([weak = weak_from_this(), details = std::move(details), status = std::move(status),
                  context = std::move(context)]() mutable {
        if (auto self = weak.lock())
            self->routeUpdate(std::move(details), std::move(status), std::move(context));
    });
}

void FLCServer::setWantsAllNavStatusUpdates(const fl::MessagePtr &message) {
    const fl::FLArgument *flag = message->argumentForTag(fl::FLAG);
    if (!flag || !flag->hasBoolValue())
        return;
    const bool all = flag->boolValue();
    const fl::FLArgument *wristRoute = message->argumentForTag(fl::DIRECTIONS_ROUTE_DETAILS);
    // Three cases are kept apart: no argument means the wrist said nothing about its route, an
    // empty value means it has none, and other bytes are the route ID it holds.
    const std::optional<platform::Data> wristRouteID =
        wristRoute ? std::optional(bytesOf(*message, fl::DIRECTIONS_ROUTE_DETAILS).value_or(platform::Data()))
                   : std::nullopt;
    onRouteQueue([weak = weak_from_this(), message, all, wristRouteID] {
        auto self = weak.lock();
        if (!self)
            return;
        self->shouldSendAllNavStatusUpdates_ = all;
        if (all) {
            // Stays true when the wrist named no route, so that a plain request gets only the
            // status.
            bool matching = true;
            if (wristRouteID) {
                const auto &phone = self->lastSentRouteDetailsData_;
                if (!phone || phone->empty()) {
                    // With no route here, the two sides agree only if the wrist has none either.
                    matching = wristRouteID->empty();
                } else {
                    auto route = SKVCompanionRouteDetails::initWithData(*phone);
                    // A route that cannot be decoded or has no ID counts as a mismatch. If the
                    // wrist sends an empty value while a route with an ID is held here, the IDs
                    // differ and the full route is sent.
                    matching = route && route->routeID && *route->routeID == *wristRouteID;
                }
            }
            // When the routes agree the status alone is enough; otherwise details, status and
            // context go together, so the wrist never applies a status to another route.
            if (matching)
                self->sendRouteStatus(self->lastRouteStatus_);
            else
                self->routeUpdate(self->lastSentRouteDetailsData_, encoded(self->lastRouteStatus_),
                                  self->lastSentRouteContext_);
        }
        // Queued behind the updates above, so the reply is sent after them. Turning the setting
        // off sends the reply alone.
        self->reply(message, successReply());
    });
}

void FLCServer::connectionNeedsStateSynchronization(fl::FLDeviceConnection &) {
    onRouteQueue([weak = weak_from_this()] {
        auto self = weak.lock();
        // With no route recorded there is nothing to restore, so a restarted wrist is sent
        // nothing.
        if (!self || !self->lastSentRouteDetailsData_ || self->lastSentRouteDetailsData_->empty())
            return;
        self->routeUpdate(self->lastSentRouteDetailsData_, encoded(self->lastSentRouteStatus_),
                          self->lastSentRouteContext_);
    });
}

} // namespace flc
