/*
 * Checks the one-line text that shortDebugDescription gives for a message, as a table of messages
 * beside the exact string expected. Small helpers build the input: one wraps bytes in a tagged
 * argument, one encodes a route status into such an argument, and one joins a type with its
 * arguments. The table mixes named and unnamed types with route arguments that are present, absent
 * or unreadable.
 */
#include <FLMessages/logger.h>
#include <FLMessages/message.h>
#include <FLMessages/names.h>

#include <Skorvath/route.h>

#include <gtest/gtest.h>

namespace {

using fl::FLArgument;
using fl::FLMessage;

FLMessage messageOf(int32_t type, std::vector<FLArgument> arguments = {}) {
    FLMessage message;
    message.setType(type);
    message.setArguments(std::move(arguments));
    return message;
}

FLArgument dataArgument(int32_t tag, platform::Data bytes) {
    FLArgument argument;
    argument.setTag(tag);
    argument.setDataValue(std::move(bytes));
    return argument;
}

// The feedback type is a plain integer, so a case can pass a number that has no name, such as 42.
FLArgument statusArgument(int32_t step, int64_t feedback) {
    SKVCompanionRouteStatus status;
    status.stepID = step;
    status.feedbackType = feedback;
    return dataArgument(fl::DIRECTIONS_ROUTE_STATUS, status.data());
}

TEST(MessageLogger, ShortDescriptions) {
    SKVCompanionRouteDetails details;
    details.routeID = platform::Data{0xAB};
    FLArgument yes;
    yes.setTag(fl::FLAG);
    yes.setBoolValue(true);
    struct Case {
        FLMessage message;
        std::string expected;
    };
    // In UPDATE_NAV_ROUTE_DETAILS absent data prints as (null) and an absent status as step 0,
    // NOT_NAVIGATING; the bytes {1, 2} read as that same empty status. The details tag prints in
    // two ways: SET_WANTS_ALL_NAV_STATUS_UPDATES shows the argument's raw bytes, <cd>, while
    // UPDATE_NAV_ROUTE_DETAILS shows the route ID encoded inside them, <ab>.
    const std::vector<Case> cases = {
        {messageOf(fl::PING), "PING"},
        {messageOf(7), "(unknown: 7)"},
        {messageOf(fl::UPDATE_NAV_ROUTE_STATUS, {statusArgument(4, 8)}),
         "UPDATE_NAV_ROUTE_STATUS stepID:4 feedbackType:PREVIEW"},
        {messageOf(fl::UPDATE_NAV_ROUTE_STATUS, {statusArgument(1, 42)}),
         "UPDATE_NAV_ROUTE_STATUS stepID:1 feedbackType:(unknown: 42)"},
        {messageOf(fl::UPDATE_NAV_ROUTE_STATUS, {dataArgument(fl::DIRECTIONS_ROUTE_STATUS, {1, 2})}),
         "UPDATE_NAV_ROUTE_STATUS stepID:0 feedbackType:NOT_NAVIGATING"},
        {messageOf(fl::SET_WANTS_ALL_NAV_STATUS_UPDATES), "SET_WANTS_ALL_NAV_STATUS_UPDATES NO"},
        {messageOf(fl::SET_WANTS_ALL_NAV_STATUS_UPDATES,
                   {yes, dataArgument(fl::DIRECTIONS_ROUTE_DETAILS, {0xCD})}),
         "SET_WANTS_ALL_NAV_STATUS_UPDATES YES routeID:<cd>"},
        {messageOf(fl::UPDATE_NAV_ROUTE_DETAILS),
         "UPDATE_NAV_ROUTE_DETAILS routeID:(null) stepID:0 feedbackType:NOT_NAVIGATING routeContext:(null)"},
        {messageOf(fl::UPDATE_NAV_ROUTE_DETAILS,
                   {dataArgument(fl::DIRECTIONS_ROUTE_DETAILS, details.data()), statusArgument(2, 4),
                    dataArgument(fl::DIRECTIONS_ROUTE_CONTEXT, {1})}),
         "UPDATE_NAV_ROUTE_DETAILS routeID:<ab> stepID:2 feedbackType:EXECUTE routeContext:<01>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.message.shortDebugDescription(), c.expected);
}

} // namespace
