// The portal listener: which route a request is, the session check, scripted replies and faults,
// and what each route does to the state.
#include "state.h"

#include <foundation/json.h>
#include <foundation/uuid.h>

#include <regex>

namespace testing_portal {

namespace {

using testing_http::Reply;

// Ids the path does not carry stay 0. An id that was captured but that parseID refuses becomes -1,
// and the handlers then look that number up like any other.
struct Match {
    Route route;
    int64_t first = 0;  // the first id in the path (or the query's)
    int64_t second = 0; // the second id in the path
};

// Takes plain digits only: no sign, no spaces. The cap of 18 digits keeps std::stoll from
// throwing, as the largest accepted value, 999999999999999999, still fits in an int64_t, while
// some 19-digit numbers do not. Leading zeros are allowed, so "007" gives 7.
std::optional<int64_t> parseID(const std::string &text) {
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    return std::stoll(text);
}

// Tries the patterns in turn and returns the first hit with its ids. A known path with the wrong
// method matches nothing and so ends as a 404. The submit route is left out on purpose of this
// table; routeOf adds it.
std::optional<Match> classify(const RecordedRequest &request) {
    static const std::string data = "/feedback/sp/feedback/";
    struct Pattern {
        const char *method;
        std::regex path;
        Route route;
    };
    // Built once, on the first call, because compiling the regexes for each request would be
    // wasteful. Initialization of a function-level static is thread-safe, which matters since
    // handlePortal calls this before it takes the mutex.
    static const std::vector<Pattern> patterns = [] {
        auto p = [](const char *method, const std::string &path, Route route) {
            return Pattern{method, std::regex(path), route};
        };
        return std::vector<Pattern>{
            p("POST", "/feedback/sp/login/with_ds", Route::LoginWithDS),
            p("POST", "/feedback/sp/login/with_token", Route::LoginWithToken),
            p("GET", data + "projects\\.json", Route::Projects),
            p("GET", data + "projects/([0-9]+)/plr_details\\.json", Route::ProjectDetails),
            p("GET", data + "forms/([0-9]+)\\.json", Route::BugForm),
            p("GET", data + "form_responses/([0-9]+)\\.json", Route::FormResponse),
            p("GET", data + "forms/([0-9]+)/form_responses/start\\.json", Route::StartResponse),
            p("DELETE", data + "form_responses/([0-9]+)\\.json", Route::DeleteResponse),
            p("PUT", data + "form_responses/([0-9]+)/answers\\.json", Route::SaveAnswers),
            p("PUT", data + "questions/([0-9]+)/answers/([0-9]+)\\.json", Route::UpdateAnswer),
            p("PUT", data + "forms/([0-9]+)/form_responses/([0-9]+)\\.json", Route::MarkComplete),
            p("POST", "/feedback/sp/acknowledgements", Route::Acknowledge),
            p("GET", "/filer/get_token", Route::FilerToken),
        };
    }();
    for (const auto &pattern : patterns) {
        std::smatch m;
        // regex_match has to cover the whole path, so "forms/12.json" is not mistaken for
        // "forms/12/form_responses/start.json". The method is compared case-sensitively.
        if (request.method != pattern.method || !std::regex_match(request.path, m, pattern.path))
            continue;
        Match match{pattern.route};
        // m[0] is the whole path and m.size() is one more than the number of groups in the
        // pattern, so a pattern without groups skips both assignments. A 19-digit id passes the
        // regex but not parseID, and becomes -1.
        if (m.size() > 1)
            match.first = parseID(m[1].str()).value_or(-1);
        // For PUT questions/5/answers/42.json, first is 5 (the question) and second is 42 (the
        // answer).
        if (m.size() > 2)
            match.second = parseID(m[2].str()).value_or(-1);
        // This path has no group; its id comes from the query string instead.
        if (match.route == Route::FilerToken) {
            std::smatch q;
            // The key must start the query or follow "&", and the digits must run up to "&" or the
            // end. "a=1&Form_Response_ID=12" gives 12, while "Form_Response_ID=12x" does not match
            // and gives -1, which filerToken answers with 404.
            static const std::regex query("(?:^|&)Form_Response_ID=([0-9]+)(?:&|$)");
            match.first = std::regex_search(request.query, q, query) ? parseID(q[1].str()).value_or(-1) : -1;
        }
        return match;
    }
    return std::nullopt;
}

} // namespace

// Names the route of a request seen on either listener, which is why the submit path is tested
// here and not in classify. handlePortal calls classify directly, so a submit sent to the portal
// listener is answered with 404.
std::optional<Route> routeOf(const RecordedRequest &request) {
    if (request.method == "POST" && request.path == "/CusSeedSub/submit")
        return Route::Submit;
    auto match = classify(request);
    return match ? std::optional<Route>(match->route) : std::nullopt;
}

namespace {

// The two logins are what hand out the session cookie, so they cannot ask for one. The filer token
// route does need a session.
bool needsSession(Route route) { return route != Route::LoginWithDS && route != Route::LoginWithToken; }

// Decodes %XX and copies everything else as it is, including "+" and broken escapes such as "%4"
// at the end or "%zz".
std::string percentDecode(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The length test comes first so that both digits exist before they are read. The casts
        // are needed because isxdigit is undefined for negative char values. With both digits
        // checked, std::stoi below cannot throw.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own increment then passes the last of them. In
            // "a%2Fb" the escape is at 1, i becomes 3, and the next turn reads "b" at 4.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

Reply notFound() { return errorsReply(404, {{404, "Not found"}}); }
Reply badRequest(const char *why) { return errorsReply(400, {{400, why}}); }
// Success without data is an empty JSON object, not an empty body.
Reply ok() { return jsonReply(200, platform::Value::dictionary()); }

// Gives nullopt both for text that is not JSON and for JSON whose top level is not an object, so
// callers need one check. They answer it with 400, except loginWithToken, which answers 403.
std::optional<platform::Value> jsonBody(const RecordedRequest &request) {
    auto parsed = platform::json::read(request.body);
    if (!parsed.ok() || !parsed->isDictionary())
        return std::nullopt;
    return std::move(parsed).value();
}

// Kinds not listed here let the route run and change the state first; the fault then travels on
// the route's own reply.
bool faultSkipsRoute(Fault::Kind kind) {
    // The exchange ends without an answer of the route: nothing it would do happens.
    return kind == Fault::Kind::Reset || kind == Fault::Kind::Stall || kind == Fault::Kind::Status ||
           kind == Fault::Kind::DropRequestBody;
}

} // namespace

namespace {

// Route handlers; each runs under the state's mutex.
class Routes {
public:
    // Holds references only, so the object must not outlive the request, the match or the lock.
    // handlePortal builds it and calls run() in one expression.
    Routes(PortalStandin::State &s, const RecordedRequest &request, const Match &m)
        : s_(s), request_(request), m_(m) {}

    Reply run() {
        switch (m_.route) {
        case Route::LoginWithDS:
            return loginWithDS();
        case Route::LoginWithToken:
            return loginWithToken();
        case Route::Projects:
            return projects();
        case Route::ProjectDetails:
            return projectDetails();
        case Route::BugForm:
            return bugForm();
        case Route::FormResponse:
            return formResponse();
        case Route::StartResponse:
            return startResponse();
        case Route::DeleteResponse:
            return deleteResponse();
        case Route::SaveAnswers:
            return saveAnswers();
        case Route::UpdateAnswer:
            return updateAnswer();
        case Route::MarkComplete:
            return markComplete();
        case Route::Acknowledge:
            return acknowledge();
        case Route::FilerToken:
            return filerToken();
        // classify never yields Submit, so this case is here for the switch and falls to the 404
        // below.
        case Route::Submit:
            break;
        }
        return notFound();
    }

private:
    PortalStandin::State &s_;
    const RecordedRequest &request_;
    const Match &m_;

    const Participant &participant() const { return s_.fixtures.participant; }

    // Called only after the credentials were accepted, so a refused login does not use up a
    // scripted reply. A spent script stays in the map, but its take() fails and the login is
    // Normal again.
    LoginReply scriptedLogin(LoginKind kind) {
        auto it = s_.loginReplies.find(kind);
        if (it == s_.loginReplies.end() || !it->second.take())
            return LoginReply::Normal;
        return it->second.value;
    }

    // The one place where a session starts. The counter logins grows here and not in the login
    // handlers, so it counts sessions given out, while loginAttempts counts requests that reached
    // a login handler.
    Reply withNewSession(Reply reply, LoginKind kind) {
        std::string session = platform::UUID::random().lowercaseHex() + std::to_string(++s_.issued);
        // Earlier sessions stay live beside the new one; a login does not end them. The value must
        // be stored exactly as sent, because handlePortal looks up the raw cookie value.
        s_.liveSessions.insert(session);
        ++s_.logins[kind];
        reply.headers.emplace_back("Set-Cookie",
                                   s_.options.sessionCookieName + "=" + session + "; Path=/; HttpOnly");
        return reply;
    }

    // The odd-shaped 200 replies still open a session, so a client can be tested with a valid
    // cookie and an unusable body. The 403 replies open none and leave the login count alone.
    Reply loginReply(LoginKind kind) {
        const auto &p = participant();
        platform::Value full =
            platform::Value::dictionary({{"token", p.deviceToken}, {"participant_id", p.id}});
        switch (scriptedLogin(kind)) {
        case LoginReply::Normal:
            // A normal sign-on returns the device token and participant id; a normal device-token
            // login returns just {} and the cookie. The scripted shapes below are the same for
            // both kinds.
            return withNewSession(kind == LoginKind::SignOn ? jsonReply(200, full) : ok(), kind);
        case LoginReply::WithoutToken:
            return withNewSession(jsonReply(200, platform::Value::dictionary({{"participant_id", p.id}})),
                                  kind);
        // Here the key is present with a null value, unlike WithoutToken, where the key is
        // missing.
        case LoginReply::NullToken:
            return withNewSession(
                jsonReply(200, platform::Value::dictionary({{"token", nullptr}, {"participant_id", p.id}})),
                kind);
        case LoginReply::WithoutParticipantID:
            return withNewSession(jsonReply(200, platform::Value::dictionary({{"token", p.deviceToken}})),
                                  kind);
        case LoginReply::Array:
            return withNewSession(jsonReply(200, platform::Value::array({full})), kind);
        case LoginReply::NotAParticipant:
            return errorsReply(403, {{10, "Not a participant"}});
        case LoginReply::OutdatedVersion:
            return errorsReply(403, {{28, "Please update the application"}});
        // Both errors travel in one list, 10 before 28, so a client has to look past the first
        // entry.
        case LoginReply::NotAParticipantAndOutdated:
            return errorsReply(403, {{10, "Not a participant"}, {28, "Please update the application"}});
        }
        return notFound();
    }

    Reply loginWithDS() {
        // Counted before any check, so refused logins show up in loginAttempts too.
        ++s_.loginAttempts[LoginKind::SignOn];
        auto cookies = PortalStandin::cookies(request_);
        auto it = cookies.find(s_.options.signOnCookieName);
        // A missing cookie gives an empty ticket, which is refused below. The value is decoded
        // before comparison, so a cookie "a%3Db" matches the ticket "a=b".
        std::string ticket = it == cookies.end() ? std::string() : percentDecode(it->second);
        // While no tickets are listed, any ticket that is not empty is accepted. Once
        // acceptTickets has set a list, the ticket must be in it.
        const bool accepted =
            !ticket.empty() && (s_.tickets.empty() ||
                                std::find(s_.tickets.begin(), s_.tickets.end(), ticket) != s_.tickets.end());
        if (!accepted)
            return errorsReply(403, {{10, "Not a participant"}});
        return loginReply(LoginKind::SignOn);
    }

    Reply loginWithToken() {
        ++s_.loginAttempts[LoginKind::DeviceToken];
        auto body = jsonBody(request_);
        // A body that is not a JSON object leaves token null, so it gets the same 403 as a wrong
        // token and not a 400.
        const auto *token = body ? (*body)["device_token"].asText() : nullptr;
        if (!token || *token != participant().deviceToken)
            return errorsReply(403, {{10, "Unknown device token"}});
        return loginReply(LoginKind::DeviceToken);
    }

    // A response as the portal sends it now: the fixture object (or a started one) with the
    // answers as last saved.
    platform::Value responseJSON(const ResponseState &state) {
        // This minimal object is what a response started during the run is sent as. If the
        // fixtures hold the id, their object replaces it whole, with any other fields it has.
        platform::Value out = platform::Value::dictionary({{"id", state.id}, {"form_id", state.formID}});
        if (const auto *fixture = s_.fixtures.response(state.id))
            out = *fixture;
        // With no stored answers, the fixture's own "answers" are left as they are; otherwise the
        // stored ones replace the whole list. The stored tat and attrName are not sent back.
        if (!state.answers.empty()) {
            platform::Value answers = platform::Value::array();
            for (const auto &[id, answer] : state.answers) {
                platform::Value a = platform::Value::dictionary(
                    {{"id", id},
                     {"question_id", answer.questionID},
                     {"values", answer.values.isNull() ? platform::Value::array() : answer.values}});
                // Sent only after updateAnswer has set it, so that "never set" and "set to false"
                // look different to the client.
                if (answer.ignoreRequired)
                    a.set("ignore_required", *answer.ignoreRequired);
                answers.append(std::move(a));
            }
            out.set("answers", std::move(answers));
        }
        return out;
    }

    // A form with its buckets rebuilt from the response state.
    platform::Value formJSON(const platform::Value &fixture) {
        platform::Value form = fixture;
        auto formID = form["id"].asInt64();
        platform::Value buckets = platform::Value::dictionary();
        // Lists this form's responses from the state, not from the fixture, so started ones appear
        // and deleted ones vanish. formID is optional: if the form has no integer id it equals no
        // response's formID, and nothing is listed.
        for (const auto &[id, state] : s_.responses) {
            if (state.formID != formID || state.deleted)
                continue;
            // A bucket's list is created with its first response, so a bucket without responses is
            // absent, not an empty array.
            if (!buckets.find(state.bucket))
                buckets.set(state.bucket, platform::Value::array());
            buckets.find(state.bucket)->append(responseJSON(state));
        }
        // The key is written even when empty if the fixture had it. If a form's only draft is
        // deleted, it gets an empty form_responses object; without this the deleted draft from the
        // fixture would come back.
        if (buckets.size() > 0 || form.contains("form_responses"))
            form.set("form_responses", std::move(buckets));
        return form;
    }

    // Rebuilds the forms and the announcement flags in a local value that started from the
    // fixture.
    platform::Value projectJSON(const platform::Value &fixture) {
        platform::Value project = fixture;
        if (auto *forms = project.find("forms"); forms && forms->asArray())
            for (auto &form : *forms->asArray())
                form = formJSON(form);
        if (auto *list = project.find("announcements"); list && list->asArray())
            for (auto &announcement : *list->asArray()) {
                // The flag is only ever raised here. An announcement that was not acknowledged
                // during the run keeps whatever the fixture says.
                auto id = announcement["id"].asInt64();
                if (id && std::find(s_.acknowledgements.begin(), s_.acknowledgements.end(), *id) !=
                              s_.acknowledgements.end())
                    announcement.set("acknowledged?", true);
            }
        return project;
    }

    // The reply is an object keyed by the project id as text, such as "12". Summaries are made
    // from the fixtures alone; changes made during the run show in projectDetails.
    Reply projects() {
        platform::Value out = platform::Value::dictionary();
        for (const auto &[id, details] : s_.fixtures.projects)
            out.set(std::to_string(id), FixtureSet::summaryOf(details));
        return jsonReply(200, out);
    }

    Reply projectDetails() {
        const auto *details = s_.fixtures.project(m_.first);
        return details ? jsonReply(200, projectJSON(*details)) : notFound();
    }

    Reply bugForm() {
        const auto *form = s_.fixtures.form(m_.first);
        return form ? jsonReply(200, formJSON(*form)) : notFound();
    }

    // Treats a deleted response like one that never existed, which gives the handlers their 404.
    // The pointer leads into s_.responses, so use it only under the mutex.
    ResponseState *liveResponse(int64_t id) {
        auto it = s_.responses.find(id);
        return it == s_.responses.end() || it->second.deleted ? nullptr : &it->second;
    }

    Reply formResponse() {
        auto *state = liveResponse(m_.first);
        return state ? jsonReply(200, responseJSON(*state)) : notFound();
    }

    // A GET that changes the state: each call creates a new response, so a client that repeats the
    // request gets a second draft.
    Reply startResponse() {
        const auto *form = s_.fixtures.form(m_.first);
        if (!form)
            return notFound();
        ResponseState state;
        state.id = s_.nextResponseID++;
        state.formID = m_.first;
        state.bucket = "draft";
        // Marks the response as made during the run, which is what lets it survive setFixtures.
        state.started = true;
        // Adds one empty answer for each question in each group. Groups of 2 and 3 questions give
        // 5 answers and move nextAnswerID on by 5. Missing lists are skipped, and a form without
        // questions still gets its response.
        if (const auto *groups = (*form)["question_groups"].asArray())
            for (const auto &group : *groups)
                if (const auto *questions = group["questions"].asArray())
                    for (const auto &question : *questions) {
                        int64_t answerID = s_.nextAnswerID++;
                        state.answers[answerID] = {answerID,
                                                   question["id"].asInt64().value_or(0),
                                                   platform::Value::array(),
                                                   {},
                                                   {},
                                                   std::nullopt};
                    }
        auto [it, added] = s_.responses.emplace(state.id, std::move(state));
        // Read from the map entry, since state has been moved from by now.
        platform::Value out = responseJSON(it->second);
        // A fixed time keeps replies repeatable. It is added to this reply only and not stored, so
        // a later formResponse does not carry it.
        out.set("created_at", "2026-12-27T00:00:00Z");
        return jsonReply(200, out);
    }

    Reply deleteResponse() {
        auto *state = liveResponse(m_.first);
        if (!state)
            return notFound();
        // The entry is only marked, so tests can still read it through response(). A second delete
        // finds no live response and gets 404.
        state->deleted = true;
        return ok();
    }

    Reply saveAnswers() {
        auto *state = liveResponse(m_.first);
        if (!state)
            return notFound();
        auto body = jsonBody(request_);
        const auto *answers = body ? body->find("answers") : nullptr;
        if (!answers || !answers->isDictionary())
            return badRequest("Expected {\"answers\": {...}}");
        // All answers are checked before the first is stored, so one malformed answer leaves the
        // state and the save count untouched.
        for (const auto &[key, answer] : *answers->asDictionary()) {
            auto id = answer["id"].asInt64();
            auto questionID = answer["question_id"].asInt64();
            // The key has to repeat the id inside the answer: key "7" needs "id" 7. Testing !id
            // first matters, since a missing id and an unparseable key would otherwise compare
            // equal as two empty optionals.
            if (!id || parseID(key) != id || !questionID || !answer["values"].isArray())
                return badRequest("Malformed answer");
        }
        // Counts accepted requests, not answers; an empty "answers" object counts as well.
        ++state->answerSaves;
        for (const auto &[key, answer] : *answers->asDictionary()) {
            // Merges into what is stored: answers the request does not name stay, and an unknown
            // id adds a new one. ignoreRequired is not touched, so a value set by updateAnswer
            // outlives later saves.
            auto &stored = state->answers[*answer["id"].asInt64()];
            stored.id = *answer["id"].asInt64();
            stored.questionID = *answer["question_id"].asInt64();
            stored.values = answer["values"];
            // Both texts are overwritten by each save, so leaving them out of a request does not
            // keep the earlier ones.
            stored.tat = answer["tat"].textOr();
            stored.attrName = answer["attr_name"].textOr();
        }
        return ok();
    }

    Reply updateAnswer() {
        auto body = jsonBody(request_);
        auto ignore = body ? (*body)["ignore_required"].asBool() : std::nullopt;
        if (!ignore)
            return badRequest("Expected {\"ignore_required\": true or false}");
        // The path names no response, so all live ones are searched for one that holds this answer
        // under this question. The body was checked first, so a bad body gets 400 even when the
        // answer does not exist.
        for (auto &[id, state] : s_.responses) {
            auto it = state.answers.find(m_.second);
            if (state.deleted || it == state.answers.end() || it->second.questionID != m_.first)
                continue;
            it->second.ignoreRequired = ignore;
            return ok();
        }
        return notFound();
    }

    Reply markComplete() {
        auto *state = liveResponse(m_.second);
        // The response must belong to the form in the path; a mismatch looks like a missing
        // response.
        if (!state || state->formID != m_.first)
            return notFound();
        auto body = jsonBody(request_);
        const auto *inner = body ? body->find("form_response") : nullptr;
        // The value must be a boolean, but false is as acceptable as true: the first tests ask
        // whether it is there, not what it is.
        if (!inner || inner->find("is_complete") == nullptr || !(*inner)["is_complete"].asBool())
            return badRequest("Expected {\"form_response\": {\"is_complete\": ...}}");
        state->isComplete = *(*inner)["is_complete"].asBool();
        state->usedFiler = (*inner)["used_filer"].asBool().value_or(false);
        // Moves the response to the "complete" list in later form and project replies. Sending
        // false leaves the bucket as it was.
        if (state->isComplete)
            state->bucket = "complete";
        return ok();
    }

    // Announcements of all projects count, since the acknowledge request does not say which
    // project it means.
    bool knownAnnouncement(int64_t id) const {
        for (const auto &[projectID, details] : s_.fixtures.projects)
            if (const auto *list = details["announcements"].asArray())
                for (const auto &a : *list)
                    if (a["id"].asInt64() == id)
                        return true;
        return false;
    }

    Reply acknowledge() {
        auto body = jsonBody(request_);
        auto id = body ? (*body)["id"].asInt64() : std::nullopt;
        if (!id || (*body)["type"].textOr() != "Announcement")
            return badRequest("Expected {\"id\": n, \"type\": \"Announcement\"}");
        if (!knownAnnouncement(*id))
            return notFound();
        // Repeats are recorded again, so a test can see that a client acknowledged twice.
        // projectJSON only asks whether the id is present, so they change nothing there.
        s_.acknowledgements.push_back(*id);
        return ok();
    }

    Reply filerToken() {
        // Catches the -1 that classify gives for a missing or malformed id. This precedes the
        // scripted reply, so a 404 does not use one up.
        if (m_.first <= 0 || !liveResponse(m_.first))
            return notFound();
        std::string token = "ft-" + std::to_string(m_.first) + "-" + platform::UUID::random().lowercaseHex();
        const auto &p = participant();
        FilerReply kind = FilerReply::Normal;
        if (s_.filerReply && s_.filerReply->take())
            kind = s_.filerReply->value;
        // Called only in the cases whose reply carries the token, so issuedFilerTokens lists just
        // what a client could have received. One response can have several tokens.
        auto issue = [&] { s_.filerTokens.emplace(m_.first, token); };
        switch (kind) {
        case FilerReply::Normal:
            issue();
            return jsonReply(
                200, platform::Value::dictionary({{"error_code", 0}, {"token", token}, {"dsid", p.id}}));
        // The same fields as Normal, but with the numbers sent as text.
        case FilerReply::ErrorCodeText:
            issue();
            return jsonReply(200,
                             platform::Value::dictionary(
                                 {{"error_code", "0"}, {"token", token}, {"dsid", std::to_string(p.id)}}));
        case FilerReply::ErrorCode3:
            return jsonReply(200, platform::Value::dictionary({{"error_code", 3}}));
        case FilerReply::WithoutDSID:
            issue();
            return jsonReply(200, platform::Value::dictionary({{"error_code", 0}, {"token", token}}));
        case FilerReply::WithoutToken:
            return jsonReply(200, platform::Value::dictionary({{"error_code", 0}, {"dsid", p.id}}));
        case FilerReply::NotAnObject:
            // The key and the 0 become two elements of an array, so the body is valid JSON but has
            // no fields to look up.
            return jsonReply(200, platform::Value::array({"error_code", 0}));
        }
        return notFound();
    }
};

} // namespace

// The order is fixed: record, override, fault, session check, route. Each step can end the
// request, and what follows it then neither runs nor uses up its scripts.
Reply PortalStandin::State::handlePortal(const RecordedRequest &request) {
    auto match = classify(request);
    // Held until the reply is built, so the handlers need no locks of their own. classify reads
    // only the request and its constant table and can run before it.
    std::unique_lock lock(mutex);
    if (!match)
        return notFound();
    // Recorded before anything can go wrong, so overridden, faulted and refused requests are
    // counted too; unknown paths are not. A thread woken here can go on only once the mutex is
    // free, so it also sees what the route did.
    routed.emplace_back(match->route, request);
    changed.notifyAll();

    // An override answers even without a session, and neither the handler nor a waiting fault
    // takes part.
    if (auto it = overrides.find(match->route); it != overrides.end() && it->second.take())
        return {it->second.value.status,
                {{"Content-Type", "application/json; charset=utf-8"}},
                it->second.value.body};

    std::shared_ptr<const Fault> fault;
    // Taken before the session check, so a fault is used up by a request that ends in 401, and is
    // attached to that reply.
    if (auto it = faults.find(match->route); it != faults.end() && it->second.take())
        fault = std::make_shared<const Fault>(it->second.value);
    if (fault && faultSkipsRoute(fault->kind)) {
        Reply skipped;
        skipped.fault = fault;
        return skipped;
    }

    Reply reply;
    if (needsSession(match->route)) {
        auto cookies = PortalStandin::cookies(request);
        auto session = cookies.find(options.sessionCookieName);
        const bool live = session != cookies.end() && liveSessions.count(session->second) > 0;
        // Counts down on requests that need a session, whether or not theirs was live. After
        // sessionLostFor(2) two such requests get 401 and the third passes if its cookie is live,
        // because the sessions themselves are kept.
        if (sessionLostRequests > 0 || !live) {
            if (sessionLostRequests > 0)
                --sessionLostRequests;
            reply = errorsReply(401, {{16, "Session is no longer valid"}});
            reply.fault = fault;
            return reply;
        }
    }
    reply = Routes(*this, request, *match).run();
    reply.fault = fault;
    return reply;
}

} // namespace testing_portal
