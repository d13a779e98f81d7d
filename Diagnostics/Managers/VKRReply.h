// What a finished transfer gives the caller, by the first rule that matches: a transport error; no
// HTTP response (-1001); no body; a body that is no JSON (the decoder's error); a value that is no
// object; an object whose envelope does not say success (each of the last four: no reply and, but
// for the decoder, no error); otherwise the object. The HTTP status is not examined: the envelope
// is the server's word.
//
// The envelope succeeds when "status" is a non-empty object whose "code" is "NoError", or when
// "response" is the text "SessionSuccess", "EnrollSuccess" or "ProfileSuccess" (on any endpoint).
#pragma once

#include <net/url_request.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <optional>
#include <string_view>

namespace Diagnostics {

enum class VKRReplyKind {
    Success,
    TransportError,
    NoHTTPResponse,
    Empty,
    NotJSON,
    NotAnObject,
    Unsuccessful
};

struct VKRReply {
    VKRReplyKind kind = VKRReplyKind::Empty;
    std::optional<platform::Value> reply; // the object, only for Success
    std::optional<platform::Error> error; // for TransportError, NoHTTPResponse and NotJSON
};

VKRReply VKRReadReply(const platform::Data &body, const platform::net::HTTPURLResponse *response,
                      const std::optional<platform::Error> &error);

// Never an error of its own: an unsuccessful reply reaches the caller as no reply and no error.
bool VKRReplyEnvelopeSucceeds(const platform::Value &reply);
bool VKRIsSuccessResponseString(std::string_view text);

} // namespace Diagnostics
