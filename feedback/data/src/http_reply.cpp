// Failed replies: the "HTTPErrorDomain" error and the session-invalid announcement.
#include "http_reply.h"

#include <PlumoraData/boxed_request.h>
#include <PlumoraData/portal_errors.h>

#include <foundation/json.h>
#include <foundation/notification_center.h>

#include <memory>
#include <string>

namespace plr_http {

// Judges a reply by its status and turns a failed one into a platform error. A failure runs
// through failReply, which reads the portal errors from the body, builds the error around them and
// then looks for a session-invalid entry. Such an entry is posted as a notification together with
// a box holding the request and both handlers, and the state of that box afterwards decides
// whether the error handler still runs. The status test reads the first decimal digit, so 204
// passes and 404 does not.
bool isSuccessStatus(int status) { return std::to_string(status).front() == '2'; }

platform::Error httpError(const platform::net::HTTPURLResponse &response,
                          const std::optional<platform::Data> &body,
                          const std::optional<platform::Value::Array> &portalErrors) {
    platform::Value::Dictionary headers;
    for (const auto &[name, value] : response.allHeaderFields())
        headers[name] = platform::Value(value);
    platform::Value::Dictionary info{
        {PLRHTTPErrorResponseKey,
         platform::Value::dictionary({{"url", platform::Value(response.url().absoluteString())},
                                      {"statusCode", platform::Value(response.statusCode())},
                                      {"headers", platform::Value(std::move(headers))}})},
        {PLRHTTPErrorDataKey, platform::Value(body.value_or(platform::Data()))},
    };
    // The test is on the optional, not on its size, so an empty list is stored too.
    if (portalErrors)
        info[PLRSeedPortalErrorsKey] = platform::Value(*portalErrors);
    return platform::Error(PLRHTTPErrorDomain, response.statusCode(), std::move(info));
}

std::optional<platform::Value::Array> portalErrorsOfBody(const platform::Data &body) {
    if (body.empty())
        return std::nullopt;
    auto parsed = platform::json::read(body);
    if (!parsed.ok() || !PLRResponseHasErrors(*parsed))
        return std::nullopt;
    platform::Value::Array list;
    // The PLRResponseHasErrors check has to come first, since the array is dereferenced here
    // without a test. Elements that do not convert are dropped, so the list can be shorter than
    // the array.
    for (const auto &element : *parsed->find("errors")->asArray())
        if (auto e = PLRErrorFromPortalError(element))
            list.push_back(e->toValue());
    return list;
}

void failReply(const platform::net::URLRequest &request, const platform::net::HTTPURLResponse &response,
               const platform::Data &body, const PLRDataHandler &success, const PLRErrorHandler &error,
               bool replay) {
    auto list = portalErrorsOfBody(body);
    platform::Error failure = httpError(response, body, list);
    std::optional<platform::Error> sessionError;
    if (list)
        for (const auto &value : *list)
            if (auto e = platform::Error::fromValue(value); e && e->code() == PLRPortalErrorSessionInvalid) {
                // The first match wins and ends the search; the full list is already inside
                // `failure`.
                sessionError = std::move(e);
                break;
            }
    // A replay that fails with an invalid session again goes straight to the error handler, which
    // keeps one call from being announced over and over.
    if (sessionError && !replay) {
        auto box = std::make_shared<PLRBoxedRequest>(request, success, error);
        box->setFailure(failure, *sessionError);
        // Observers get a bare pointer; the local shared_ptr keeps the box alive through the post
        // and the check after it.
        platform::NotificationCenter::defaultCenter().post(
            PLRSessionDidBecomeInvalidNotification, box.get(),
            platform::Value::dictionary({{PLRNotificationErrorKey, sessionError->toValue()}}));
        // This is read as soon as post returns, so an observer has to accept before then to keep
        // the error handler from running here.
        if (box->isAccepted())
            return;
    }
    if (error)
        error(failure);
}

} // namespace plr_http
