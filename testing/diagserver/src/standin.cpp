// Starting and stopping, the one handler that dispatches by route, scripted answers, and the
// test-facing reads.
#include "state.h"

#include <foundation/json.h>
#include <foundation/uuid.h>

#include <filesystem>

namespace testing_diagserver {

namespace {

// The order has to follow the Route enumerators, because routeName() uses the enumerator as the
// index and routeNamed() turns the index back into one.
constexpr const char *kRouteNames[] = {"session", "enroll",     "profile", "clientstatus",
                                       "results", "resultfile", "asset",   "strings"};

} // namespace

const char *routeName(Route route) { return kRouteNames[static_cast<int>(route)]; }

std::optional<Route> routeNamed(std::string_view name) {
    for (int i = 0; i < static_cast<int>(std::size(kRouteNames)); ++i)
        if (name == kRouteNames[i])
            return static_cast<Route>(i);
    return std::nullopt;
}

Reply jsonReply(const platform::Value &value, int status) {
    // A value that cannot be written as JSON is sent as "null", with the status unchanged.
    auto text = platform::json::write(value);
    return {status,
            {{"Content-Type", "application/json; charset=utf-8"}},
            text.ok() ? *text : std::string("null")};
}

Reply envelopeReply(const std::string &code, platform::Value extra, int status) {
    // Any "status" already in extra is overwritten. The code "NoError" with nothing extra gives
    // {"status":{"code":"NoError"}}.
    extra.set("status", platform::Value::dictionary({{"code", code}}));
    return jsonReply(extra, status);
}

Reply rawReply(std::string body, int status) {
    return {status, {{"Content-Type", "text/plain"}}, std::move(body)};
}

// ---- Dispatch ----

std::optional<Route> DiagserverStandin::State::routeOf(const std::string &path, std::string *rest) {
    std::string tail;
    for (const char *base : {kVelomarBase, kDevelopmentBase})
        if (path.starts_with(base)) {
            tail = path.substr(std::string_view(base).size());
            break;
        }
    // Covers a path under neither base as well as one that is just the base.
    if (tail.empty())
        return std::nullopt;
    // Handed out before the route is known, so rest may be set even when no route is found.
    if (rest)
        *rest = tail;
    // These match the whole tail and come before the prefixes below. Otherwise "assets/strings"
    // would be taken for an asset with the name "strings".
    static const std::pair<const char *, Route> fixed[] = {
        {"session", Route::Session}, {"enroll", Route::Enroll},
        {"profile", Route::Profile}, {"clientstatus", Route::ClientStatus},
        {"results", Route::Results}, {"assets/strings", Route::Strings}};
    for (const auto &[name, route] : fixed)
        if (tail == name)
            return route;
    if (tail.starts_with("results/") && tail.find("/data/") != std::string::npos)
        return Route::ResultFile;
    // "assets/" has 7 characters, so at least one character of a name must follow it.
    if (tail.starts_with("assets/") && tail.size() > 7)
        return Route::Asset;
    return std::nullopt;
}

std::optional<ScriptedAnswer> DiagserverStandin::State::scriptedAnswer(Route route) {
    std::lock_guard lock(mutex);
    // Requests without a route never get here, so they do not count towards the number that
    // answerNth() and faultNth() use.
    const size_t n = ++handled;
    // An answer by number goes first and leaves the remaining count of the route's own answers
    // untouched.
    if (auto it = nthAnswers.find(n); it != nthAnswers.end())
        return it->second;
    // The newest entry goes first. If answer A is set to play always and B is then added for 2
    // times, the next two requests get B and those after them get A again. Used-up entries stay in
    // the list and are passed over.
    for (auto it = answers.rbegin(); it != answers.rend(); ++it)
        if (it->route == route && it->remaining > 0) {
            if (it->remaining != SIZE_MAX)
                --it->remaining;
            return *it;
        }
    return std::nullopt;
}

Reply DiagserverStandin::State::handle(const RecordedRequest &request) {
    std::string rest;
    const auto route = routeOf(request.path, &rest);
    // Called before any check or reply, for unknown paths too, and without the mutex held here, so
    // the callback can use the test-facing reads.
    if (options.onArrival)
        options.onArrival(route, request);
    if (!route) {
        violation(request, "no such route");
        return rawReply("not found", 404);
    }
    // The checks come before the scripted answers, so a request is checked whichever reply it
    // gets.
    switch (*route) {
    case Route::ResultFile:
        checkUploadRequest(request);
        break;
    case Route::Asset:
        checkPlainGet(request, true);
        break;
    case Route::Strings:
        checkPlainGet(request, false);
        break;
    default:
        checkJSONRequest(request);
        break;
    }
    // A scripted answer stands instead of the route's own (which then keeps nothing), unless it is
    // a fault played on the route's own reply.
    const auto scripted = scriptedAnswer(*route);
    if (scripted && !scripted->faultOnly)
        return scripted->reply;
    Reply own;
    switch (*route) {
    case Route::Session:
        own = session(request);
        break;
    case Route::Enroll:
        own = enroll(request);
        break;
    case Route::Profile:
        own = profile(request);
        break;
    case Route::ClientStatus:
        own = clientStatus(request);
        break;
    case Route::Results:
        own = resultsRoute(request);
        break;
    case Route::ResultFile:
        own = resultFile(request, rest);
        break;
    case Route::Asset:
        // Cuts off the 7 characters of "assets/", so "assets/a.png" asks for "a.png".
        own = asset(rest.substr(7));
        break;
    case Route::Strings:
        own = stringsRoute();
        break;
    }
    // The route has done its full work by now and recorded the call; only the fault is added to
    // its reply.
    if (scripted)
        own.fault = scripted->reply.fault;
    return own;
}

void DiagserverStandin::State::observe(const RecordedRequest &request, int status, const std::string &) {
    const auto route = routeOf(request.path);
    const std::string line = recordLine(request, route, status);
    std::lock_guard lock(mutex);
    // Each request adds one entry here and one to lines under the same lock, so the two lists keep
    // the same order.
    requests.emplace_back(route, request);
    lines.push_back(line);
    // Flushed for each line, so that the file can be followed while the server runs.
    if (recordFile.is_open())
        recordFile << line << '\n' << std::flush;
    // Wakes waitForRequests(), whose condition reads the size of requests.
    observedChanged.notifyAll();
    // A result file's body is left alone because resultFile() moves it and keeps it as the upload.
    // For other routes the file goes, so the bodyPath in the recorded request no longer leads to
    // one.
    if (!request.bodyPath.empty() && route != Route::ResultFile) {
        std::error_code ec;
        std::filesystem::remove(request.bodyPath, ec);
    }
}

void DiagserverStandin::State::violation(const RecordedRequest &request, const std::string &what) {
    // Locks the mutex, so callers must not hold it; the routes report their violations before they
    // lock.
    std::lock_guard lock(mutex);
    violations.push_back(request.method + " " + request.path + ": " + what);
}

// ---- Start and stop ----

std::unique_ptr<DiagserverStandin> DiagserverStandin::start() { return start(Options{}); }

std::unique_ptr<DiagserverStandin> DiagserverStandin::start(Options options) {
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    // Loaded before the folder is created and the server started, so a failure here leaves nothing
    // to clean up.
    if (!state->options.fixtures.empty())
        if (auto loaded = loadFixtures(*state, state->options.fixtures); !loaded.ok())
            throw std::runtime_error("diagserver-standin: " + loaded.error().description());
    state->uploadFolder = (std::filesystem::temp_directory_path() /
                           ("diagserver-standin-" + platform::UUID::random().lowercaseHex()))
                              .string();
    std::filesystem::create_directories(state->uploadFolder);
    if (!state->options.recordPath.empty())
        state->recordFile.open(state->options.recordPath, std::ios::app);

    testing_http::Server::Options kit;
    kit.port = state->options.port;
    kit.tls = state->options.tls;
    kit.extraNames = state->options.extraNames;
    kit.spoolDirectory = state->uploadFolder;
    kit.recordBodyLimit = size_t(1) << 20;
    try {
        state->server = testing_http::Server::start(kit);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(state->uploadFolder, ec);
        throw;
    }
    // The state owns the server and the server holds these handlers. A shared pointer in them
    // would close a circle that keeps the state alive for good.
    std::weak_ptr<State> weak = state;
    state->server->fallback([weak](const RecordedRequest &request) {
        auto self = weak.lock();
        // Answers a request that comes in after the state is gone.
        return self ? self->handle(request) : rawReply("stopped", 503);
    });
    state->server->observe([weak](const RecordedRequest &request, int status, const std::string &body) {
        if (auto self = weak.lock())
            self->observe(request, status, body);
    });
    return std::unique_ptr<DiagserverStandin>(new DiagserverStandin(std::move(state)));
}

DiagserverStandin::~DiagserverStandin() { stop(); }

void DiagserverStandin::stop() {
    if (!state_->server)
        return;
    // The server goes first, because the folder removed next is the one it spools bodies into. The
    // paths in uploads() lead nowhere after this, so a test reads the files before stopping; the
    // recorded calls remain available.
    state_->server->stop();
    std::error_code ec;
    std::filesystem::remove_all(state_->uploadFolder, ec);
}

std::string DiagserverStandin::baseURL() const { return baseURL(state_->options.base); }
std::string DiagserverStandin::baseURL(const std::string &base) const { return state_->server->url(base); }
uint16_t DiagserverStandin::port() const { return state_->server->port(); }
testing_http::Server &DiagserverStandin::server() { return *state_->server; }

// ---- Answers ----

void DiagserverStandin::answer(Route route, Reply reply, size_t times) {
    // Adds to the list rather than replacing what is there: the new answer goes before older ones
    // for the same route, which return once it is used up.
    std::lock_guard lock(state_->mutex);
    state_->answers.push_back({route, std::move(reply), times, false});
}

// SIZE_MAX is never counted down, so the answer stays until clearAnswers(), though a newer one can
// go before it.
void DiagserverStandin::answerAlways(Route route, Reply reply) { answer(route, std::move(reply), SIZE_MAX); }

void DiagserverStandin::answerNth(size_t n, Reply reply) {
    std::lock_guard lock(state_->mutex);
    state_->nthAnswers[n] = {Route::Session, std::move(reply), 1, false};
}

namespace {

// The reply only carries the fault. The last field marks the entry as fault only, so the route
// still runs and the fault is put on what it returns.
ScriptedAnswer faultAnswer(Route route, Fault fault, size_t times) {
    Reply reply;
    reply.fault = std::make_shared<const Fault>(std::move(fault));
    return {route, std::move(reply), times, true};
}

} // namespace

void DiagserverStandin::fault(Route route, Fault f, size_t times) {
    std::lock_guard lock(state_->mutex);
    // Faults share the list with answers and one entry is picked per request, so a fault does not
    // combine with an answer set separately for the same route.
    state_->answers.push_back(faultAnswer(route, std::move(f), times));
}
void DiagserverStandin::faultAlways(Route route, Fault f) { fault(route, std::move(f), SIZE_MAX); }
void DiagserverStandin::faultNth(size_t n, Fault f) {
    std::lock_guard lock(state_->mutex);
    state_->nthAnswers[n] = faultAnswer(Route::Session, std::move(f), 1);
}

// The count of handled requests is not reset, so numbers given to answerNth() afterwards still
// count from the start of the server.
void DiagserverStandin::clearAnswers() {
    {
        std::lock_guard lock(state_->mutex);
        state_->answers.clear();
        state_->nthAnswers.clear();
    }
    state_->server->clearFaults();
}

void DiagserverStandin::refuse() { state_->server->refuse(); }
void DiagserverStandin::reopen() { state_->server->reopen(); }

// ---- Reads ----

std::vector<SessionCall> DiagserverStandin::sessionCalls() const {
    // This read and those below return copies made under the lock, so a test can go through them
    // while requests are still coming in.
    std::lock_guard lock(state_->mutex);
    return state_->sessionCalls;
}
std::vector<platform::Value> DiagserverStandin::enrollments() const {
    std::lock_guard lock(state_->mutex);
    return state_->enrollments;
}
std::vector<platform::Value> DiagserverStandin::profiles() const {
    std::lock_guard lock(state_->mutex);
    return state_->profiles;
}
std::vector<StatusReport> DiagserverStandin::statusReports() const {
    std::lock_guard lock(state_->mutex);
    return state_->statusReports;
}
std::vector<platform::Value> DiagserverStandin::results() const {
    std::lock_guard lock(state_->mutex);
    return state_->results;
}
std::vector<Upload> DiagserverStandin::uploads() const {
    std::lock_guard lock(state_->mutex);
    return state_->uploads;
}
void DiagserverStandin::discardUploads() {
    std::lock_guard lock(state_->mutex);
    // Only the files are removed. The entries stay, so uploads() still gives the names, sizes and
    // digests, and the numbering of new files goes on. Errors are ignored, as when a file is
    // already gone.
    for (const auto &upload : state_->uploads) {
        std::error_code ec;
        std::filesystem::remove(upload.path, ec);
    }
}
std::vector<RecordedRequest> DiagserverStandin::requests() const {
    std::lock_guard lock(state_->mutex);
    std::vector<RecordedRequest> all;
    for (const auto &[route, request] : state_->requests)
        all.push_back(request);
    return all;
}
std::vector<RecordedRequest> DiagserverStandin::requests(Route route) const {
    std::lock_guard lock(state_->mutex);
    std::vector<RecordedRequest> some;
    // A request whose path matched no route is kept without one, so it shows up in the full list
    // and in requestCount() but under no route here.
    for (const auto &[r, request] : state_->requests)
        if (r == route)
            some.push_back(request);
    return some;
}
std::vector<std::string> DiagserverStandin::recordLines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}
std::vector<std::string> DiagserverStandin::violations() const {
    std::lock_guard lock(state_->mutex);
    return state_->violations;
}
size_t DiagserverStandin::requestCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}
bool DiagserverStandin::waitForRequests(size_t n, platform::Duration timeout) {
    std::unique_lock lock(state_->mutex);
    // The condition is checked under the lock that observe() adds requests with, so no arrival is
    // missed. It asks for n or more in total, not n new ones.
    return state_->observedChanged.waitFor(lock, timeout, [&] { return state_->requests.size() >= n; });
}

bool DiagserverStandin::waitForArrivals(size_t n, platform::Duration timeout) {
    // Relies on the server's own count and not on the list that observe() fills, so the two waits
    // are not interchangeable.
    return state_->server->waitForRequests(n, timeout);
}

} // namespace testing_diagserver
