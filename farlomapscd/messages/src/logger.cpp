/*
 * Turns a message into one line of text for logging. Three navigation message types get a line
 * built from their arguments, and any other type is logged by its name alone. Route details and
 * status travel as serialized bytes in arguments found by tag and are parsed anew for each line;
 * what is missing or unreadable shows as 0 or null instead of stopping the line.
 */
#include <FLMessages/logger.h>
#include <FLMessages/message.h>
#include <FLMessages/names.h>

#include <Skorvath/route.h>
#include <foundation/format.h>

#include <array>

namespace fl {

namespace {

// The position is the feedback type's number, from 0 for NOT_NAVIGATING to 10 for CONTINUE, so the
// order must not change.
constexpr std::array<const char *, 11> kFeedbackTypes = {
    "NOT_NAVIGATING", "PROCEED_TO_ROUTE", "ANNOUNCE", "PREPARE",     "EXECUTE",  "RECALCULATING",
    "LOST_LOCATION",  "ARRIVED",          "PREVIEW",  "PRE_EXECUTE", "CONTINUE",
};

// The platform's text for nothing, or the bytes.
platform::Value bytesOrNothing(const std::optional<Bytes> &bytes) {
    return bytes ? platform::Value(*bytes) : platform::Value::null();
}

// A missing argument and one without data look the same to the caller. The empty optional is
// static because a reference is returned. Compressed arguments are not searched.
const std::optional<Bytes> &dataOf(const FLMessage &message, int32_t tag) {
    static const std::optional<Bytes> kNothing;
    const FLArgument *argument = message.argumentForTag(tag);
    return argument ? argument->dataValue() : kNothing;
}

std::optional<SKVCompanionRouteStatus> statusOf(const FLMessage &message) {
    const auto &bytes = dataOf(message, DIRECTIONS_ROUTE_STATUS);
    return bytes ? SKVCompanionRouteStatus::initWithData(*bytes) : std::nullopt;
}

} // namespace

std::string feedbackTypeName(int64_t feedbackType) {
    // The test for negatives must precede the cast to size_t, which would turn -1 into a huge
    // index.
    if (feedbackType >= 0 && feedbackType < static_cast<int64_t>(kFeedbackTypes.size()))
        return kFeedbackTypes[static_cast<size_t>(feedbackType)];
    return platform::format("(unknown: %i)", static_cast<int>(feedbackType));
}

std::string FLMessageLogger::shortDebugDescriptionForMessage(const FLMessage &message) {
    switch (message.type()) {
    case UPDATE_NAV_ROUTE_DETAILS:
        return descriptionForUpdateNavRouteDetailsMessage(message);
    case UPDATE_NAV_ROUTE_STATUS:
        return descriptionForUpdateNavRouteStatusMessage(message);
    case SET_WANTS_ALL_NAV_STATUS_UPDATES:
        return descriptionForSetWantsAllNavStatusUpdatesMessage(message);
    default:
        return messageTypeName(message.type());
    }
}

// Without a readable status both numbers fall back to 0, so the line then reads stepID:0 and
// NOT_NAVIGATING.
std::string FLMessageLogger::descriptionForUpdateNavRouteDetailsMessage(const FLMessage &message) {
    const auto &detailBytes = dataOf(message, DIRECTIONS_ROUTE_DETAILS);
    auto details = detailBytes ? SKVCompanionRouteDetails::initWithData(*detailBytes) : std::nullopt;
    auto status = statusOf(message);
    return platform::format("%@ routeID:%@ stepID:%i feedbackType:%@ routeContext:%@",
                            messageTypeName(message.type()),
                            bytesOrNothing(details ? details->routeID : std::nullopt),
                            status ? status->stepID : 0, feedbackTypeName(status ? status->feedbackType : 0),
                            bytesOrNothing(dataOf(message, DIRECTIONS_ROUTE_CONTEXT)));
}

std::string FLMessageLogger::descriptionForUpdateNavRouteStatusMessage(const FLMessage &message) {
    auto status = statusOf(message);
    return platform::format("%@ stepID:%i feedbackType:%@", messageTypeName(message.type()),
                            status ? status->stepID : 0, feedbackTypeName(status ? status->feedbackType : 0));
}

std::string FLMessageLogger::descriptionForSetWantsAllNavStatusUpdatesMessage(const FLMessage &message) {
    // A missing flag counts as NO.
    const FLArgument *flag = message.argumentForTag(FLAG);
    // The details argument is printed here as it stands, as the route ID itself, whereas the route
    // details message parses the same tag as a structure.
    if (flag && flag->boolValue())
        return platform::format("%@ YES routeID:%@", messageTypeName(message.type()),
                                bytesOrNothing(dataOf(message, DIRECTIONS_ROUTE_DETAILS)));
    return platform::format("%@ NO", messageTypeName(message.type()));
}

} // namespace fl
