// FETCH_ROUTE_PRESCIA: where the user is likely going next and a route there, answered once: the
// maps location manager's single update, the predicted destinations from there, the destination's
// waypoint, then the directions requester's first route.
#include <FLCServer/server.h>

#include <FLCServer/errors.h>

#include <FLMessages/extras.h>
#include <FLMessages/names.h>
#include <Skorvath/directions.h>
#include <foundation/clock.h>
#include <location/location_manager.h>
#include <location/predicted_destinations.h>

namespace flc {

namespace {

// A prediction below this confidence is as good as none.
constexpr double kMinimumPredictionConfidence = 0.7;

// The two waypoints are taken by value and moved in, origin first. The time point is read when the
// request is built, so a request should be built just before it is sent.
SKVDirectionsRequest routeRequest(SKVComposedWaypoint origin, SKVComposedWaypoint destination) {
    SKVDirectionsRequest request;
    request.clientCapabilities = SKVClientCapabilities();
    request.routeAttributes.mainTransportType = 0;
    request.routeAttributes.trafficType = 3;
    request.routeAttributes.includeTrafficAlongRoute = true;
    request.routeAttributes.basicPointsToBeIncluded = 0;
    request.routeAttributes.includeHistoricTravelTime = true;
    request.routeAttributes.includeZilchPoints = true;
    request.routeAttributes.timePoint = platform::Clock::now().secondsSinceReferenceDate;
    request.routeAttributes.timePointType = 5;
    // One route is enough, as requestRoute reads only the first.
    request.maxRouteCount = 1;
    request.waypoints = {std::move(origin), std::move(destination)};
    return request;
}

using Answer = std::function<void(std::shared_ptr<fl::FLReply>)>;

// Covers steps that stop without an error of their own, such as a response with no routes, so the
// wrist still gets a reason.
void answerError(const Answer &answer, const std::optional<platform::Error> &error) {
    answer(errorReply(error ? *error : serverError(kNoDirectionsURL)));
}

// The last step: the requester's first route, with the destination's place, as the reply.
void requestRoute(const SKVComposedWaypoint &origin, const SKVComposedWaypoint &destination,
                  const std::string &name, const Answer &answer) {
    // Everything the callback needs is captured by value, because the references passed in may be
    // gone when the response arrives.
    SKVDirectionsRequester::sharedRequester().startRequest(
        routeRequest(origin, destination),
        [answer, name, destination](std::optional<SKVDirectionsResponse> response,
                                    std::optional<platform::Error> error) {
            // The empty check comes before front() below, which needs at least one route.
            if (error || !response || response->routes.empty()) {
                answerError(answer, error);
                return;
            }
            auto details = SKVCompanionRouteDetails::initWithRoute(response->routes.front(), name);
            // The details are built from the route and the name alone, so the place is added here,
            // before they are encoded.
            details.destination = destination.mapItem->data();
            const platform::Data bytes = details.data();
            fl::FLArgument argument;
            argument.setTag(fl::DIRECTIONS_ROUTE_DETAILS);
            argument.setDataValue(fl::Bytes(bytes.begin(), bytes.end()));
            auto reply = std::make_shared<fl::FLReply>();
            reply->addArgument(argument);
            answer(reply);
        });
}

// The first prediction from `current`, when it qualifies, and its place resolved as a waypoint.
void predictDestination(const location::Location &current, const Answer &answer) {
    location::PredictedDestinationService::sharedService().fetchNextPredictedLocationsOfInterestFromLocation(
        current, std::nullopt, -1.0,
        [answer, current](std::vector<location::PredictedLocationOfInterest> predictions,
                          std::optional<platform::Error> error) {
            if (error) {
                answer(errorReply(*error));
                return;
            }
            std::optional<SKVMapItemStorage> place;
            // Only the first prediction is considered, and later ones are not tried when it fails.
            // A confidence of 0.70 passes and 0.69 does not. The empty check must stay first,
            // since the other conditions read front().
            if (!predictions.empty() && predictions.front().confidence >= kMinimumPredictionConfidence &&
                predictions.front().locationOfInterest.mapItem)
                place = SKVMapItemStorage::initWithData(*predictions.front().locationOfInterest.mapItem);
            if (!place) {
                // No prediction, low confidence and an undecodable place all end here with the
                // same fallback error.
                answerError(answer, std::nullopt);
                return;
            }
            // The origin uses the location the prediction was made from, so both steps start at
            // the same point.
            auto origin = SKVComposedWaypoint::composedWaypointForCurrentLocation(current.latitude(),
                                                                                  current.longitude());
            SKVComposedWaypoint::composedWaypointForMapItem(
                *place, SKVMapService::sharedService().defaultTraits(),
                [answer, origin, name = predictions.front().locationOfInterest.name](
                    std::optional<SKVComposedWaypoint> destination,
                    std::optional<platform::Error> unresolved) {
                    // An unresolved waypoint passes on its own error when there is one.
                    if (!destination)
                        answerError(answer, unresolved);
                    else
                        requestRoute(origin, *destination, name, answer);
                });
        });
}

} // namespace

std::shared_ptr<maps::MapsLocationManager> FLCServer::mapsLocationManager() {
    // Created on first use, and call_once lets concurrent first callers share one manager. The
    // pointer is not reassigned here afterwards, so it is read without a lock.
    std::call_once(mapsLocationManagerOnce_, [this] {
        mapsLocationManager_ =
            maps::MapsLocationManager::initWithEffectiveBundleIdentifier(kMapsApplicationIdentifier);
    });
    return mapsLocationManager_;
}

void FLCServer::fetchRoutePrescia(const fl::MessagePtr &message) {
    std::weak_ptr<FLCServer> weak = weak_from_this();
    // The work is moved to the main queue before the location manager is touched. The weak pointer
    // lets the server go away while the request is still queued.
    platform::Queue::main()->async([weak, message] {
        if (auto self = weak.lock())
            self->fetchRoutePresciaForMessage(message);
    });
}

void FLCServer::fetchRoutePresciaForMessage(const fl::MessagePtr &message) {
    std::weak_ptr<FLCServer> weak = weak_from_this();
    // Each later step reports through this one function, which holds the message but not the
    // server. If the server is gone when a step finishes, the answer is dropped.
    Answer answer = [weak, message](std::shared_ptr<fl::FLReply> reply) {
        if (auto self = weak.lock())
            self->reply(message, std::move(reply));
    };
    mapsLocationManager()
        ->singleLocationUpdateWithHandler(
            [answer](std::optional<location::Location> current, std::optional<platform::Error> error) {
                // A location starts the chain even if an error came with it. Without one the given
                // error is sent, or an unknown location error when none was given, so the wrist
                // gets an answer either way.
                if (current)
                    predictDestination(*current, answer);
                else
                    answer(errorReply(error ? *error
                                            : platform::Error(location::kLocationErrorDomain,
                                                              location::kLocationErrorUnknown)));
            })
        ->start();
}

} // namespace flc
