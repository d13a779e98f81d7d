// How the HTTP client judges a reply and turns a failed one into its error (and, for an invalid
// portal session, into the session-invalid announcement).
#pragma once

#include <PlumoraData/http_handlers.h>

#include <net/url_request.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <optional>

namespace plr_http {

// Only the first digit of the decimal status is judged.
bool isSuccessStatus(int status);

// The "HTTPErrorDomain" error of a reply; `portalErrors` (Error values) goes under
// PLRSeedPortalErrorsKey when given.
platform::Error httpError(const platform::net::HTTPURLResponse &response,
                          const std::optional<platform::Data> &body,
                          const std::optional<platform::Value::Array> &portalErrors);

// The portal errors a failed reply's body lists, none when it holds no "errors" array.
std::optional<platform::Value::Array> portalErrorsOfBody(const platform::Data &body);

// Ends a call whose reply was not 2xx: announces a first code-16 portal error (not for a replay)
// and calls the error handler unless the announcement's observer took the call over.
void failReply(const platform::net::URLRequest &request, const platform::net::HTTPURLResponse &response,
               const platform::Data &body, const PLRDataHandler &success, const PLRErrorHandler &error,
               bool replay);

} // namespace plr_http
