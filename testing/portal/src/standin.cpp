// Starting and stopping the two listeners, the addresses, and the test-facing reads and scripts.
#include "state.h"

#include <foundation/json.h>
#include <foundation/uuid.h>

#include <algorithm>
#include <filesystem>
#include <strings.h>

namespace testing_portal {

namespace {

// Registering the handler, placing faults and building the URL must all use this same target,
// query included. routeOf compares the path without the query.
const char *kSubmitTarget = "/CusSeedSub/submit?version=1";

} // namespace

// Returns string literals, so the pointer stays valid and must not be freed. A value outside the
// enum gives "?".
const char *routeName(Route route) {
    switch (route) {
    case Route::LoginWithDS:
        return "LoginWithDS";
    case Route::LoginWithToken:
        return "LoginWithToken";
    case Route::Projects:
        return "Projects";
    case Route::ProjectDetails:
        return "ProjectDetails";
    case Route::BugForm:
        return "BugForm";
    case Route::FormResponse:
        return "FormResponse";
    case Route::StartResponse:
        return "StartResponse";
    case Route::DeleteResponse:
        return "DeleteResponse";
    case Route::SaveAnswers:
        return "SaveAnswers";
    case Route::UpdateAnswer:
        return "UpdateAnswer";
    case Route::MarkComplete:
        return "MarkComplete";
    case Route::Acknowledge:
        return "Acknowledge";
    case Route::FilerToken:
        return "FilerToken";
    case Route::Submit:
        return "Submit";
    }
    return "?";
}

// If the value cannot be written as JSON, the body is the text "null" and the status stays as
// asked, so the caller has no failure to handle.
testing_http::Reply jsonReply(int status, const platform::Value &value) {
    auto text = platform::json::write(value);
    return {status,
            {{"Content-Type", "application/json; charset=utf-8"}},
            text.ok() ? *text : std::string("null")};
}

// Builds one "errors" list in the order given. errorsReply(404, {{404, "Not found"}}) sends status
// 404 and one entry with code 404 and that message. The status and the codes are independent: a
// 403 can carry code 10.
testing_http::Reply errorsReply(int status, std::initializer_list<std::pair<int, const char *>> errors) {
    platform::Value list = platform::Value::array();
    for (const auto &[code, message] : errors)
        list.append(platform::Value::dictionary({{"code", code}, {"message", message}}));
    return jsonReply(status, platform::Value::dictionary({{"errors", list}}));
}

// Turns the responses written inside the fixture forms into live state. It takes no lock: start()
// calls it before any handler exists, and setFixtures calls it with the mutex held.
void PortalStandin::State::adoptFixtureResponses() {
    for (auto &[projectID, details] : fixtures.projects) {
        const auto *forms = details["forms"].asArray();
        if (!forms)
            continue;
        for (const auto &form : *forms) {
            auto formID = form["id"].asInt64();
            // Only these three buckets are read; responses under another name are not adopted.
            for (const char *bucket : {"draft", "pending_info", "complete"}) {
                const auto *list = form["form_responses"][bucket].asArray();
                if (!list || !formID)
                    continue;
                for (const auto &response : *list) {
                    auto id = response["id"].asInt64();
                    // A response already in the state wins. Saved answers and deletions therefore
                    // survive a later call, and if the fixtures list an id twice, the first one
                    // found counts.
                    if (!id || responses.count(*id))
                        continue;
                    ResponseState state;
                    state.id = *id;
                    state.formID = *formID;
                    state.bucket = bucket;
                    // Derived from the bucket, so the two agree from the start, as they do after
                    // markComplete has been sent true.
                    state.isComplete = std::string(bucket) == "complete";
                    // Answers without an integer id are skipped; a missing question id becomes 0.
                    // The started flag is not set here, so setFixtures may drop these responses
                    // again.
                    if (const auto *answers = response["answers"].asArray())
                        for (const auto &answer : *answers)
                            if (auto answerID = answer["id"].asInt64())
                                state.answers[*answerID] = {*answerID,
                                                            answer["question_id"].asInt64().value_or(0),
                                                            answer["values"],
                                                            {},
                                                            {},
                                                            std::nullopt};
                    responses[*id] = std::move(state);
                }
            }
        }
    }
}

std::unique_ptr<PortalStandin> PortalStandin::start() { return start(Options{}); }

std::unique_ptr<PortalStandin> PortalStandin::start(Options options) {
    auto state = std::make_shared<State>();
    // Has to come before the next line, which moves options away. Without given fixtures the
    // standard set is used.
    state->fixtures = options.fixtures ? *options.fixtures : FixtureSet::standard();
    state->options = std::move(options);
    // Needs the fixtures in place, and runs before the listeners get their handlers, so no request
    // can see a state without its responses.
    state->adoptFixtureResponses();
    testing_http::Server::Options portalOptions;
    portalOptions.port = state->options.portalPort;
    portalOptions.installAnchor = false;
    state->portal = testing_http::Server::start(portalOptions);

    state->spoolDirectory = (std::filesystem::temp_directory_path() /
                             ("portal-standin-" + platform::UUID::random().lowercaseHex()))
                                .string();
    std::filesystem::create_directories(state->spoolDirectory);

    testing_http::Server::Options submitOptions;
    submitOptions.port = state->options.submissionsPort;
    submitOptions.installAnchor = false;
    submitOptions.recordBodyLimit = state->options.recordBodyLimit;
    submitOptions.spoolDirectory = state->spoolDirectory;
    // No PortalStandin exists yet, so no destructor would call stop() and remove the directory.
    // The error_code form of remove_all reports failure without throwing, so the caller gets the
    // listener's exception and not one from the cleanup.
    try {
        state->submissions = testing_http::Server::start(submitOptions);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(state->spoolDirectory, ec);
        throw;
    }

    // The handlers hold the state weakly: the servers live inside it.
    std::weak_ptr<State> weak = state;
    // All portal requests come through this one handler, and classify decides between them. A
    // strong pointer here would form a cycle of state, server and handler that is never freed.
    // lock() keeps the state alive for the length of one call; once the state is gone the answer
    // is 503.
    state->portal->fallback([weak](const RecordedRequest &request) {
        auto s = weak.lock();
        return s ? s->handlePortal(request) : testing_http::Reply::text("gone", 503);
    });
    // Unlike the portal, this listener gets a handler for a single method and target.
    state->submissions->route("POST", kSubmitTarget, [weak](const RecordedRequest &request) {
        auto s = weak.lock();
        return s ? s->handleSubmit(request) : testing_http::Reply::text("gone", 503);
    });
    return std::unique_ptr<PortalStandin>(new PortalStandin(std::move(state)));
}

PortalStandin::~PortalStandin() { stop(); }

// The listeners stop before the directory goes, because uploads are spooled into it. The server
// objects are stopped but kept, so the recorder functions still have something to ask.
void PortalStandin::stop() {
    if (state_->portal)
        state_->portal->stop();
    if (state_->submissions)
        state_->submissions->stop();
    // Clearing the path makes a second call skip the removal, which matters because the destructor
    // calls stop() again after an explicit one. Errors are swallowed, as a destructor must not
    // throw.
    if (!state_->spoolDirectory.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(state_->spoolDirectory, ec);
        state_->spoolDirectory.clear();
    }
}

// ---- Addresses ----

uint16_t PortalStandin::portalPort() const { return state_->portal->port(); }
uint16_t PortalStandin::submissionsPort() const { return state_->submissions->port(); }
std::string PortalStandin::portalBase() const { return state_->portal->url("/feedback"); }
std::string PortalStandin::seedPortalURL() const { return state_->portal->url("/feedback/sp/"); }
std::string PortalStandin::hostRoot() const { return state_->portal->url("/"); }
// The parameter name must match the one classify looks for, or the portal answers 404.
std::string PortalStandin::filerTokenURL(int64_t responseID) const {
    return state_->portal->url("/filer/get_token?Form_Response_ID=" + std::to_string(responseID));
}
std::string PortalStandin::submissionsRoot() const { return state_->submissions->url("/"); }
std::string PortalStandin::submitURL() const { return state_->submissions->url(kSubmitTarget); }

// ---- Fixtures and state ----

const Participant &PortalStandin::participant() const { return state_->fixtures.participant; }

void PortalStandin::setFixtures(FixtureSet fixtures) {
    // One lock covers the swap, the removal and the adoption, so no request sees new fixtures
    // beside old responses.
    std::lock_guard lock(state_->mutex);
    state_->fixtures = std::move(fixtures);
    // Responses the new data no longer holds are gone; those started during the run stay.
    std::erase_if(state_->responses, [&](const auto &entry) {
        // A response that both the old and the new data hold stays with its saved answers, form
        // and bucket, while its other fields are sent from the new fixture, because responseJSON
        // looks them up there.
        return !entry.second.started && !state_->fixtures.response(entry.first);
    });
    // Adds only ids the state does not have yet, so it must follow the removal.
    state_->adoptFixtureResponses();
}

// Returns a copy made under the lock; changing it has no effect until it is passed to setFixtures.
FixtureSet PortalStandin::fixtures() const {
    std::lock_guard lock(state_->mutex);
    return state_->fixtures;
}

// Also returns deleted responses, with their deleted flag set, so a test can tell "deleted" from
// "never existed", which is nullopt.
std::optional<ResponseState> PortalStandin::response(int64_t id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->responses.find(id);
    if (it == state_->responses.end())
        return std::nullopt;
    return it->second;
}

// Deleted responses are included; the caller has to filter them.
std::vector<ResponseState> PortalStandin::responses() const {
    std::lock_guard lock(state_->mutex);
    std::vector<ResponseState> all;
    for (const auto &[id, r] : state_->responses)
        all.push_back(r);
    return all;
}

// In order of arrival, with repeats.
std::vector<int64_t> PortalStandin::acknowledgements() const {
    std::lock_guard lock(state_->mutex);
    return state_->acknowledgements;
}

// Keyed by response id, with one entry for each token that was sent.
std::multimap<int64_t, std::string> PortalStandin::issuedFilerTokens() const {
    std::lock_guard lock(state_->mutex);
    return state_->filerTokens;
}

// ---- Recorder ----

std::vector<RecordedRequest> PortalStandin::requests() const { return state_->portal->requests(); }

// Submissions are recorded by their own listener; the rest come from the list handlePortal fills.
// That list includes requests that were overridden, faulted or refused for lack of a session.
std::vector<RecordedRequest> PortalStandin::requests(Route route) const {
    if (route == Route::Submit)
        return state_->submissions->requests();
    std::lock_guard lock(state_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto &[r, request] : state_->routed)
        if (r == route)
            out.push_back(request);
    return out;
}

std::vector<RecordedRequest> PortalStandin::submissionRequests() const {
    return state_->submissions->requests();
}

void PortalStandin::setCallObserver(CallObserver observer) {
    testing_http::ExchangeObserver exchange;
    // An empty observer must stay empty on its way to the listeners: wrapped in the lambda it
    // would look set and be called.
    if (observer)
        exchange = [observer = std::move(observer)](const RecordedRequest &request, int status,
                                                    const std::string &body) {
            // The route is worked out again from the request, since the listener knows nothing of
            // routes. It is nullopt for a request that fits none.
            observer(Call{routeOf(request), request, status, body});
        };
    // Both listeners get the same observer, so calls from either arrive at one place.
    state_->portal->observe(exchange);
    state_->submissions->observe(exchange);
}

// n is the total recorded for the route so far, not the number of new requests. To wait for one
// more after two have arrived, pass 3.
bool PortalStandin::waitForRequests(Route route, size_t n, platform::Duration timeout) {
    if (route == Route::Submit)
        return state_->submissions->waitForRequests(n, timeout);
    std::unique_lock lock(state_->mutex);
    // The condition is checked with the mutex held. handlePortal records and runs its route under
    // that same mutex, so once the count is reached the effects of those requests are in place.
    return state_->changed.waitFor(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(state_->routed.begin(), state_->routed.end(),
                                                 [&](const auto &entry) { return entry.first == route; })) >=
               n;
    });
}

// Counts on the portal listener as a whole, whatever the route; submissions are not part of it.
bool PortalStandin::waitForRequests(size_t n, platform::Duration timeout) {
    return state_->portal->waitForRequests(n, timeout);
}

// Collects the pairs of all Cookie headers into one map; if a name occurs twice, the later value
// wins. Values are left undecoded, and loginWithDS decodes the one it needs.
std::map<std::string, std::string> PortalStandin::cookies(const RecordedRequest &request) {
    std::map<std::string, std::string> out;
    for (const auto &[name, value] : request.headers) {
        // Header names ignore case. The length test is needed because strncasecmp looks at six
        // characters only and would take "Cookie2" as well.
        if (name.size() != 6 || strncasecmp(name.c_str(), "cookie", 6) != 0)
            continue;
        size_t start = 0;
        while (start < value.size()) {
            // For "a=1; b=2" the first turn cuts 0 to 3 and stores a, the second starts at 4,
            // drops the leading space and stores b. With no further ";" the end is the length, 8,
            // so start becomes 9 and the loop ends.
            size_t end = value.find(';', start);
            if (end == std::string::npos)
                end = value.size();
            std::string pair = value.substr(start, end - start);
            size_t first = pair.find_first_not_of(' ');
            pair = first == std::string::npos ? std::string() : pair.substr(first);
            // Splits at the first "=" only, so "t=ab==" keeps the value "ab==". A piece without
            // "=" is dropped.
            if (auto eq = pair.find('='); eq != std::string::npos)
                out[pair.substr(0, eq)] = pair.substr(eq + 1);
            start = end + 1;
        }
    }
    return out;
}

// ---- Scripts ----

void PortalStandin::expireSession() {
    std::lock_guard lock(state_->mutex);
    // Requests that need a session get 401 until the client logs in again. The login counters are
    // kept.
    state_->liveSessions.clear();
}

// Refuses the next n requests that need a session without ending any session, so the old cookie
// works again afterwards. The number replaces what was left of an earlier call, and 0 cancels it.
void PortalStandin::sessionLostFor(size_t n) {
    std::lock_guard lock(state_->mutex);
    state_->sessionLostRequests = n;
}

// Logins that opened a session, including those with a scripted odd body.
size_t PortalStandin::loginCount(LoginKind kind) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->logins.find(kind);
    return it == state_->logins.end() ? 0 : it->second;
}

// Logins that reached their handler, accepted or not. Those answered by an override or a fault
// that skips the route are in neither count.
size_t PortalStandin::loginAttempts(LoginKind kind) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->loginAttempts.find(kind);
    return it == state_->loginAttempts.end() ? 0 : it->second;
}

// Replaces an earlier script for this kind, including the uses it had left. The other kind is not
// affected.
void PortalStandin::setLoginReply(LoginKind kind, LoginReply reply, size_t times) {
    std::lock_guard lock(state_->mutex);
    state_->loginReplies.insert_or_assign(kind, Scripted<LoginReply>{reply, times});
}

// Give the tickets in decoded form, since the cookie is decoded before it is compared. An empty
// list goes back to accepting any ticket that is not empty.
void PortalStandin::acceptTickets(std::vector<std::string> tickets) {
    std::lock_guard lock(state_->mutex);
    state_->tickets = std::move(tickets);
}

void PortalStandin::setFilerReply(FilerReply reply, size_t times) {
    std::lock_guard lock(state_->mutex);
    state_->filerReply = Scripted<FilerReply>{reply, times};
}

// ---- Faults ----

void PortalStandin::fault(Route route, Fault f, size_t times) {
    // Submit faults go to the other listener and return before the lock; the rest wait in the
    // state for handlePortal.
    if (route == Route::Submit) {
        // Upload faults act while the body is read, before any handler: the kit plays them.
        state_->submissions->fault("POST", kSubmitTarget, std::move(f), times);
        return;
    }
    std::lock_guard lock(state_->mutex);
    // One fault is held per route: a new one replaces the old, whatever was left of it.
    state_->faults.insert_or_assign(route, Scripted<Fault>{std::move(f), times});
}

// On a portal route this wins over a fault set for the same route, which stays unused until the
// override is spent.
void PortalStandin::overrideReply(Route route, int status, std::string body, size_t times) {
    std::lock_guard lock(state_->mutex);
    state_->overrides.insert_or_assign(route, Scripted<ReplyOverride>{{status, std::move(body)}, times});
}

// Drops faults on both sides and the overrides. Scripted login and filer replies, lost-session
// counts and accepted tickets stay.
void PortalStandin::clearFaults() {
    state_->submissions->clearFaults();
    std::lock_guard lock(state_->mutex);
    state_->faults.clear();
    state_->overrides.clear();
}

// These four act on the listeners alone and change nothing in the state directly.
void PortalStandin::refusePortal() { state_->portal->refuse(); }
void PortalStandin::reopenPortal() { state_->portal->reopen(); }
void PortalStandin::refuseSubmissions() { state_->submissions->refuse(); }
void PortalStandin::reopenSubmissions() { state_->submissions->reopen(); }

// ---- Receiver ----

void PortalStandin::setSubmitStatus(int status) {
    std::lock_guard lock(state_->mutex);
    state_->submitStatus = status;
}

std::vector<UploadReport> PortalStandin::uploads() const {
    std::lock_guard lock(state_->mutex);
    return state_->uploads;
}

// Like waitForRequests, n is a total. The condition variable is shared with the portal requests,
// so a wake-up may have nothing to do with uploads, and the count is what decides.
bool PortalStandin::waitForUploads(size_t n, platform::Duration timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.waitFor(lock, timeout, [&] { return state_->uploads.size() >= n; });
}

} // namespace testing_portal
