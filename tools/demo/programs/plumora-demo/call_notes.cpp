/*
 * Joins up to two halves into a portal note: what the request carried and what the reply brought
 * back, each picked by the call's route. Bodies are parsed into an optional JSON value, and the
 * small readers accept an empty one, so a body that is not JSON gives "none" or 0 instead of
 * stopping the run. The two halves dereference the route, so portalCallNote deals with a call
 * without one before using them. Sign-on notes are chosen by endpoint and parse no body.
 */
#include "call_notes.h"

#include "transcript.h"

#include <testing/signon/codec.h>

#include <foundation/format.h>
#include <foundation/json.h>

#include <optional>

namespace {

using platform::Value;
using testing_portal::Route;

std::optional<Value> jsonOf(const std::string &body) {
    auto value = platform::json::read(body);
    return value.ok() ? std::optional<Value>(*value) : std::nullopt;
}

// A missing key reads as "none". Text is returned bare, without the quotes JSON writing would add;
// other values are written as JSON, so a boolean shows as true or false.
std::string textAt(const std::optional<Value> &json, std::string_view key) {
    const Value *v = json ? json->find(key) : nullptr;
    if (!v)
        return "none";
    if (const auto *text = v->asText())
        return *text;
    auto written = platform::json::write(*v);
    return written.ok() ? *written : "?";
}

// A secret text at a key, masked.
std::string maskedAt(const std::optional<Value> &json, std::string_view key) {
    const Value *v = json ? json->find(key) : nullptr;
    // A value that is not text also reads as "none", so it is not printed unmasked.
    return v && v->asText() ? masked(*v->asText()) : std::string("none");
}

// The number of items of the array or dictionary at a key.
int64_t countAt(const std::optional<Value> &json, std::string_view key) {
    const Value *v = json ? json->find(key) : nullptr;
    // An absent key counts as 0, so "0 answers" does not prove that the body had an answers list.
    return v ? static_cast<int64_t>(v->size()) : 0;
}

// A cookie's value from a Cookie header, or none.
std::optional<std::string> cookieValue(const testing_http::RecordedRequest &request, std::string_view name) {
    auto cookies = testing_portal::PortalStandin::cookies(request);
    auto it = cookies.find(std::string(name));
    return it == cookies.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// What an error reply said, cut short.
std::string errorNote(const std::string &body) {
    constexpr size_t kShown = 80;
    // The limit counts bytes: a body of 80 is shown whole, one of 200 becomes its first 80 and the
    // ellipsis.
    return body.size() > kShown ? body.substr(0, kShown) + "…" : body;
}

// Needs call.route to be set, and is used for 2xx replies only. A route without a case gives an
// empty note, which leaves the request half to stand alone.
std::string replyNote(const testing_portal::Call &call) {
    auto json = jsonOf(call.replyBody);
    switch (*call.route) {
    case Route::LoginWithDS:
    case Route::LoginWithToken:
        return platform::format("device token %@, participant %@", maskedAt(json, "token"),
                                textAt(json, "participant_id"));
    case Route::Projects:
        // The items are counted on the reply's top level, not under a key as for forms and
        // answers.
        return platform::format("%d projects", static_cast<int64_t>(json ? json->size() : 0));
    case Route::ProjectDetails:
        return platform::format("%@, %d forms", textAt(json, "project_name"), countAt(json, "forms"));
    case Route::BugForm:
        return platform::format("\"%@\", %d question groups", textAt(json, "name"),
                                countAt(json, "question_groups"));
    case Route::StartResponse:
    case Route::FormResponse:
        return platform::format("response %@, %d answers", textAt(json, "id"), countAt(json, "answers"));
    case Route::FilerToken:
        return platform::format("filer token %@, dsid %@", maskedAt(json, "token"), textAt(json, "dsid"));
    default:
        return {};
    }
}

std::string requestNote(const testing_portal::Call &call) {
    const auto &request = call.request;
    auto json = jsonOf(request.body);
    switch (*call.route) {
    case Route::LoginWithDS: {
        // The cookie name comes from default options, and main starts the portal without passing
        // any; a portal started with another name would need that name here too.
        auto ticket = cookieValue(request, testing_portal::PortalStandin::Options{}.signOnCookieName);
        return "ticket " + (ticket ? masked(*ticket) : std::string("none"));
    }
    case Route::LoginWithToken:
        return "device token " + maskedAt(json, "device_token");
    case Route::Projects: {
        auto session = cookieValue(request, testing_portal::PortalStandin::Options{}.sessionCookieName);
        return "session " + (session ? masked(*session) : std::string("none"));
    }
    case Route::SaveAnswers:
        return platform::format("%d answers", countAt(json, "answers"));
    case Route::MarkComplete:
        // Both flags sit one level down, under form_response. json is tested first because
        // dereferencing an empty optional is undefined.
        return platform::format("is_complete %@, used_filer %@",
                                json ? textAt((*json)["form_response"], "is_complete") : std::string("none"),
                                json ? textAt((*json)["form_response"], "used_filer") : std::string("none"));
    case Route::Submit:
        // Size and hash come from what was recorded with the request; the body itself is hashed
        // only when no hash was recorded.
        return platform::format("%d bytes, sha256 %@, Auth_Token %@, Form_Response_ID %@",
                                static_cast<int64_t>(request.bodyLength),
                                request.bodySHA256.empty() ? testing_signon::codec::sha256Hex(request.body)
                                                           : request.bodySHA256,
                                masked(request.header("Auth_Token").value_or("")),
                                request.header("Form_Response_ID").value_or("none"));
    default:
        return {};
    }
}

} // namespace

std::string portalCallNote(const testing_portal::Call &call) {
    if (!call.route)
        return errorNote(call.replyBody);
    std::string asked = requestNote(call);
    // Only the reply half depends on the status. A save of 3 answers refused with 503 still begins
    // with "3 answers", followed by the start of the error body if there is one.
    std::string answered =
        call.status >= 200 && call.status < 300 ? replyNote(call) : errorNote(call.replyBody);
    // An empty half drops the arrow too: a bug form call shows just its reply, a successful save
    // just "3 answers".
    if (asked.empty())
        return answered;
    return answered.empty() ? asked : asked + " => " + answered;
}

// The status plays no part in the wording, so a refused call reads like an accepted one here;
// main's observer passes the status to the transcript separately.
std::string signonCallNote(const testing_signon::SignonCall &call) {
    // The body is the service's encrypted envelope: only its size is shown, and the password never.
    std::string what = call.endpoint == testing_signon::Endpoint::Authenticate
                           ? "account and password (hidden)"
                       : call.endpoint == testing_signon::Endpoint::Validate ? "service ticket (hidden)"
                                                                             : "unknown path";
    return platform::format("%@, %d bytes => %d bytes", what, static_cast<int64_t>(call.request.body.size()),
                            static_cast<int64_t>(call.replyBody.size()));
}
