/*
 * Sorts a finished transfer into one kind of reply, testing from the transport inwards so that
 * each step can rely on the one before. Only a body that decodes to an object reaches the envelope
 * check, and only a passed check hands the object on.
 */
#include "VKRReply.h"

#include "VKRConnectionErrors.h"
#include "VKRServerStatus.h"

#include <foundation/json.h>

namespace Diagnostics {

bool VKRIsSuccessResponseString(std::string_view text) {
    return text == "SessionSuccess" || text == "EnrollSuccess" || text == "ProfileSuccess";
}

bool VKRReplyEnvelopeSucceeds(const platform::Value &reply) {
    if (const auto *status = reply.find("status");
        status && status->isDictionary() && status->size() > 0 && VKRServerStatus(*status).statusSuccess())
        return true;
    // Also reached when a status is present but not successful: a status code of RetryRequested
    // with the response EnrollSuccess still succeeds.
    const auto *response = reply.find("response");
    return response && response->asText() && VKRIsSuccessResponseString(*response->asText());
}

VKRReply VKRReadReply(const platform::Data &body, const platform::net::HTTPURLResponse *response,
                      const std::optional<platform::Error> &error) {
    // Tested first, so an error wins even when a response or part of a body arrived.
    if (error)
        return {VKRReplyKind::TransportError, std::nullopt, error};
    if (!response)
        return {VKRReplyKind::NoHTTPResponse, std::nullopt,
                VKRConnectionError(VKRConnectionHTTPError, "Error making http connection")};
    if (body.empty())
        return {VKRReplyKind::Empty, std::nullopt, std::nullopt};
    auto decoded = platform::json::read(body);
    if (!decoded.ok())
        return {VKRReplyKind::NotJSON, std::nullopt, decoded.error()};
    if (!decoded->isDictionary())
        return {VKRReplyKind::NotAnObject, std::nullopt, std::nullopt};
    if (!VKRReplyEnvelopeSucceeds(*decoded))
        return {VKRReplyKind::Unsuccessful, std::nullopt, std::nullopt};
    return {VKRReplyKind::Success, std::move(decoded).value(), std::nullopt};
}

} // namespace Diagnostics
