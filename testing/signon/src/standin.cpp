// The stand-in on testing/http: routes, the record, scripts, accounts and sessions.
#include "service.h"

#include <foundation/plist.h>
#include <foundation/text.h>

#include <openssl/rand.h>

#include <stdexcept>
#include <utility>

namespace testing_signon {

using platform::Value;
using testing_http::Fault;
using testing_http::Reply;

namespace {

// Serves the authenticate and validate endpoints on a testing_http server and keeps the state that
// tests inspect. A request goes through Standin::State::answer(), which takes the next script,
// checks method, content type and body, runs the endpoint step, records the request and finally
// lets shaped() replace or disturb the reply. Accounts, applications, scripts, sessions and the
// record share one mutex, which the State methods take themselves, so none of them may be called
// with it held. The Standin methods further down are the test's side: they edit that state, read
// copies of it or wait for requests to be recorded.
constexpr const char *kPlistContentType = "text/x-xml-plist";

// The endpoints are served at the local-test paths and under the realm server base.
constexpr const char *kPathBases[] = {"", "/ztmob"};
// Both tables are combined in start() to register routes and in setCallObserver() to map a path
// back to its endpoint, so an entry added here reaches both: two bases and two endpoints give four
// routes.
constexpr std::pair<Endpoint, const char *> kEndpointPaths[] = {
    {Endpoint::Authenticate, "/profileservice/authenticate"},
    {Endpoint::Validate, "/profileservice/validateserviceticket"},
};

// Parameters and letter case are ignored: "Text/X-XML-Plist; charset=utf-8" is cut at the
// semicolon, trimmed and accepted. A missing header counts as a wrong type, which answer() turns
// into a 415.
bool isPlistContentType(const std::optional<std::string> &value) {
    if (!value)
        return false;
    std::string_view type(*value);
    // Without a semicolon find() gives npos, and substr() then keeps the whole value.
    type = type.substr(0, type.find(';'));
    return platform::equalsIgnoringCase(platform::trimWhitespace(type), kPlistContentType);
}

// Each byte becomes two digits, so the 16 bytes issueSession() asks for give a 32-character
// string.
std::string randomHex(size_t bytes) {
    platform::Data out(bytes);
    if (RAND_bytes(out.data(), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("signon stand-in: no random bytes");
    return codec::lowerHex(out);
}

Reply withFault(Reply reply, Fault fault) {
    reply.fault = std::make_shared<const Fault>(std::move(fault));
    return reply;
}

// A reply as a script shapes it; success shapers were applied while answering.
Reply shaped(const Script *script, Reply normal) {
    // No script was queued for this request, so the computed reply goes out untouched.
    if (!script)
        return normal;
    using Kind = Script::Kind;
    // The kinds fall into three groups: some discard the computed reply and build their own, some
    // keep it and attach a transport fault, and the success shapers leave it alone. By now the
    // request has been processed and recorded, so the record holds the computed error code: a
    // scripted ServiceError of -1 on a request that succeeded still leaves errorCode 0 there.
    switch (script->kind) {
    case Kind::ServiceError: {
        Value response = Value::dictionary({{"ec", script->code}});
        if (script->em)
            response.set("em", *script->em);
        if (script->ed)
            response.set("ed", *script->ed);
        return plistReply(Value::dictionary({{"Response", std::move(response)}}));
    }
    case Kind::EmptyResponse:
        return plistReply(Value::dictionary({{"Response", Value::dictionary()}}));
    case Kind::NoResponse:
        // A well-formed dictionary whose only key is not "Response", unlike EmptyResponse, where
        // the key is present and its dictionary is empty.
        return plistReply(Value::dictionary({{"Answer", Value::dictionary()}}));
    case Kind::NotPlist:
        return {200, {{"Content-Type", kPlistContentType}}, "this is not a property list"};
    case Kind::NonDictionaryRoot:
        // The root is an array that holds the text "Response", so a client that looks for the word
        // without checking the root's type is caught.
        return plistReply(Value::array({Value("Response")}));
    case Kind::HTTPStatus:
        // An empty body is sent without a Content-Type.
        return script->body.empty() ? Reply{script->status, {}, {}}
                                    : Reply{script->status, {{"Content-Type", "text/plain"}}, script->body};
    case Kind::Raw:
        return {200, {{"Content-Type", kPlistContentType}}, script->body};
    case Kind::Held:
        return withFault(std::move(normal), Fault::delayed(script->release));
    case Kind::Dripped:
        return withFault(std::move(normal), Fault::drip(script->bytes, script->interval));
    case Kind::CutMidBody:
        return withFault(std::move(normal), Fault::dropResponseBody(script->bytes));
    case Kind::Refused:
        return withFault(std::move(normal), Fault::reset());
    case Kind::EndlessBody:
        return withFault(std::move(normal), Fault::endless());
    case Kind::DeclaredLength:
        return withFault(std::move(normal), Fault::oversize(script->bytes));
    // authenticate() received these through answer() and has already worked them into the reply.
    // On the validate endpoint they are used up without any effect.
    case Kind::UpperCaseChecksum:
    case Kind::WrongPrincipal:
    case Kind::TGTWithout:
    case Kind::WrongKey:
    case Kind::Rotation:
        return normal;
    }
    return normal;
}

} // namespace

// Makes only the inner dictionary; answer() wraps it under "Response" before it is written out.
Value serviceError(int64_t code, std::string_view message) {
    return Value::dictionary({{"ec", code}, {"em", message}});
}

// The root is written as given, so callers add the "Response" key themselves; that is what lets
// shaped() send roots without it. If the XML cannot be written, the reply is still a 200, with an
// empty body.
Reply plistReply(const Value &root) {
    auto xml = platform::plist::writeXML(root);
    return {200, {{"Content-Type", kPlistContentType}}, xml.ok() ? std::move(xml).value() : std::string()};
}

// Returns the first match in the order received, so later duplicates of a header are not seen.
std::optional<std::string> SignonRequest::header(std::string_view name) const {
    for (const auto &[k, v] : headers)
        if (platform::equalsIgnoringCase(k, name))
            return v;
    return std::nullopt;
}

// ---- State ----

Reply Standin::State::answer(Endpoint endpoint, const testing_http::RecordedRequest &request) {
    SignonRequest rec;
    rec.endpoint = endpoint;
    rec.path = request.path;
    rec.headers = request.headers;
    rec.body = request.body;
    // The script is taken before the request is looked at, so a request refused with 405, 415 or
    // 400 uses one up too. Scripts therefore line up with requests, not with successful calls.
    std::optional<Script> script = nextScript(endpoint);
    // These kinds alter what a successful authenticate builds, so they must be handed to the step
    // itself; shaped() comes too late for them.
    const bool shapesSuccess =
        script && (script->kind == Script::Kind::UpperCaseChecksum ||
                   script->kind == Script::Kind::WrongPrincipal || script->kind == Script::Kind::TGTWithout ||
                   script->kind == Script::Kind::WrongKey || script->kind == Script::Kind::Rotation);

    Outcome outcome;
    // The checks run from method to content type to body, and the first failure decides the
    // status. A refused request never reaches an endpoint step, so its record has no decoded
    // request and errorCode stays 0.
    if (request.method != "POST") {
        outcome.reply = Reply::text("only POST is served", 405);
    } else if (!isPlistContentType(request.header("Content-Type"))) {
        outcome.reply = Reply::text("Content-Type must be text/x-xml-plist", 415);
    } else if (auto body = codec::decodeRequestBody(request.body); !body.ok()) {
        outcome.reply = Reply::text(body.error().description(), 400);
    } else {
        // Stored before the step runs, so the decoded request is in the record even when the step
        // answers with an error.
        rec.request = *body;
        outcome = endpoint == Endpoint::Authenticate
                      ? authenticate(*this, *body, rec,
                                     shapesSuccess && endpoint == Endpoint::Authenticate ? &*script : nullptr)
                      : validate(*this, *body, rec);
    }
    rec.errorCode = outcome.errorCode;
    // A step must fill either reply or response; the response is dereferenced without a check when
    // there is no reply.
    Reply normal = outcome.reply
                       ? std::move(*outcome.reply)
                       : plistReply(Value::dictionary({{"Response", std::move(*outcome.response)}}));
    {
        // Recording comes before the reply is returned, so a test that has its answer also finds
        // the request in requests(). The lock is taken only here because the endpoint steps above
        // lock the same mutex themselves.
        std::lock_guard lock(mutex);
        record.push_back(std::move(rec));
        recorded.notifyAll();
    }
    return shaped(script ? &*script : nullptr, std::move(normal));
}

// Scripts are used in the order queued, one per request, and each endpoint has its own queue. An
// empty queue means normal behaviour.
std::optional<Script> Standin::State::nextScript(Endpoint endpoint) {
    std::lock_guard lock(mutex);
    auto &queue = scripts[endpoint];
    if (queue.empty())
        return std::nullopt;
    Script next = std::move(queue.front());
    queue.pop_front();
    return next;
}

// User and realm both ignore case. The account is returned as a copy, so it stays usable if a test
// removes it meanwhile.
std::optional<Account> Standin::State::findAccount(std::string_view user, std::string_view realm) const {
    std::lock_guard lock(mutex);
    for (const Account &a : accounts)
        if (platform::equalsIgnoringCase(a.user, user) && platform::equalsIgnoringCase(a.realm, realm))
            return a;
    return std::nullopt;
}

// Unlike accounts, the key must match exactly, including case.
bool Standin::State::isApplication(int64_t appID, std::string_view appIDKey) const {
    std::lock_guard lock(mutex);
    for (const Application &a : applications)
        if (a.appID == appID && a.appIDKey == appIDKey)
            return true;
    return false;
}

// The new string becomes the "q" that session() later looks up. The session keeps a copy of the
// account as it was at sign-on, so later changes through addAccount() or removeAccount() do not
// alter it.
std::string Standin::State::issueSession(const Account &account) {
    std::string q = randomHex(16);
    std::lock_guard lock(mutex);
    sessions[q] = Session{account};
    return q;
}

std::optional<Session> Standin::State::session(std::string_view q) const {
    std::lock_guard lock(mutex);
    if (auto it = sessions.find(std::string(q)); it != sessions.end())
        return it->second;
    return std::nullopt;
}

// ---- Standin ----

std::unique_ptr<Standin> Standin::start() { return start(Options{}); }

// State is filled before the server starts and the routes are added last, so no handler can run
// against missing accounts or applications.
std::unique_ptr<Standin> Standin::start(Options options) {
    (void)key(KeyId::Production); // make the key material before the first request needs it
    auto state = std::make_shared<State>();
    state->options = options;
    state->accounts.push_back(demoAccount());
    state->applications.push_back(demoApplication());
    testing_http::Server::Options http;
    http.port = options.port;
    http.tls = options.tls;
    // The anchor is installed only if TLS is on as well; trustTLS alone does nothing.
    http.installAnchor = options.tls && options.trustTLS;
    state->http = testing_http::Server::start(std::move(http));
    // The state owns the server and the server owns the handlers, so a shared pointer in a handler
    // would form a cycle and keep both alive. Handlers lock the weak pointer for each request and
    // answer 503 once the state is gone.
    std::weak_ptr<State> weak = state;
    auto routeTo = [&](Endpoint endpoint, const std::string &path) {
        // The route takes any method so that answer() can refuse and record the ones that are not
        // POST.
        state->http->route("*", path, [weak, endpoint](const testing_http::RecordedRequest &r) {
            auto s = weak.lock();
            return s ? s->answer(endpoint, r) : Reply::text("stopped", 503);
        });
    };
    for (const char *base : kPathBases)
        for (const auto &[endpoint, path] : kEndpointPaths)
            routeTo(endpoint, std::string(base) + path);
    return std::unique_ptr<Standin>(new Standin(std::move(state)));
}

Standin::~Standin() { stop(); }

// An empty observer removes the current one. Otherwise each call is passed on with its endpoint,
// which stays empty when the path is none of the four served ones.
void Standin::setCallObserver(SignonCallObserver observer) {
    if (!observer) {
        state_->http->observe(nullptr);
        return;
    }
    state_->http->observe([observer = std::move(observer)](const testing_http::RecordedRequest &request,
                                                           int status, const std::string &body) {
        std::optional<Endpoint> endpoint;
        for (const auto &[known, path] : kEndpointPaths)
            for (const char *base : kPathBases)
                if (request.path == std::string(base) + path)
                    endpoint = known;
        observer(SignonCall{endpoint, request, status, body});
    });
}

uint16_t Standin::port() const { return state_->http->port(); }
bool Standin::isTLS() const { return state_->http->isTLS(); }

std::string Standin::baseURL() const {
    std::string url = state_->http->url("/");
    // Drops the trailing slash so that paths beginning with "/" can be appended directly.
    url.pop_back();
    return url;
}

std::string Standin::realmServerBase() const { return "127.0.0.1:" + std::to_string(port()) + "/ztmob"; }

testing_http::Server &Standin::http() { return *state_->http; }

// Replaces an account with the same user and realm, ignoring case, so findAccount() has at most
// one match. Adding "DEMO" in the production realm therefore replaces the built-in "demo".
void Standin::addAccount(Account account) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->accounts, [&](const Account &a) {
        return platform::equalsIgnoringCase(a.user, account.user) &&
               platform::equalsIgnoringCase(a.realm, account.realm);
    });
    state_->accounts.push_back(std::move(account));
}

void Standin::removeAccount(std::string_view user, std::string_view realm) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->accounts, [&](const Account &a) {
        return platform::equalsIgnoringCase(a.user, user) && platform::equalsIgnoringCase(a.realm, realm);
    });
}

std::vector<Account> Standin::accounts() const {
    std::lock_guard lock(state_->mutex);
    return state_->accounts;
}

// The appID alone identifies an application, so adding one with a known appID replaces its key.
void Standin::addApplication(Application application) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->applications, [&](const Application &a) { return a.appID == application.appID; });
    state_->applications.push_back(std::move(application));
}

std::vector<Application> Standin::applications() const {
    std::lock_guard lock(state_->mutex);
    return state_->applications;
}

// Appends after whatever is already queued; zero times queues nothing.
void Standin::script(Endpoint endpoint, Script script, size_t times) {
    std::lock_guard lock(state_->mutex);
    for (size_t i = 0; i < times; ++i)
        state_->scripts[endpoint].push_back(script);
}

void Standin::clearScripts() {
    std::lock_guard lock(state_->mutex);
    state_->scripts.clear();
}

// Uses find() because operator[] would insert an empty queue and is not available on a const map.
size_t Standin::pendingScripts(Endpoint endpoint) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->scripts.find(endpoint);
    return it == state_->scripts.end() ? 0 : it->second.size();
}

std::vector<SignonRequest> Standin::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->record;
}

size_t Standin::requestCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->record.size();
}

size_t Standin::requestCount(Endpoint endpoint) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<size_t>(std::count_if(state_->record.begin(), state_->record.end(),
                                             [&](const SignonRequest &r) { return r.endpoint == endpoint; }));
}

// The count covers what is in the record now, so requests made before the wait are included and
// those dropped by clearRecord() are not.
bool Standin::waitForRequests(size_t n, platform::Duration timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->recorded.waitFor(lock, timeout, [&] { return state_->record.size() >= n; });
}

bool Standin::waitForRequests(Endpoint endpoint, size_t n, platform::Duration timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->recorded.waitFor(lock, timeout, [&] {
        return static_cast<size_t>(
                   std::count_if(state_->record.begin(), state_->record.end(),
                                 [&](const SignonRequest &r) { return r.endpoint == endpoint; })) >= n;
    });
}

void Standin::clearRecord() {
    std::lock_guard lock(state_->mutex);
    state_->record.clear();
}

// The null arguments tell check() to skip the application and user comparisons; the ticket and its
// session are still verified.
TicketCheck Standin::verifyTicket(std::string_view ticket) const {
    return state_->check(ticket, nullptr, nullptr, nullptr);
}

TicketCheck Standin::verifyTicket(std::string_view ticket, int64_t appID, std::string_view appIDKey,
                                  std::string_view user) const {
    const Value id(appID), idKey(appIDKey), name(user);
    return state_->check(ticket, &id, &idKey, &name);
}

// The sessions sit in a map keyed by "q", so the result is in string order, not in order of issue.
std::vector<std::string> Standin::issuedSessions() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto &[q, s] : state_->sessions)
        out.push_back(q);
    return out;
}

void Standin::refuseConnections() { state_->http->refuse(); }
void Standin::acceptConnections() { state_->http->reopen(); }
void Standin::stop() { state_->http->stop(); }

} // namespace testing_signon
