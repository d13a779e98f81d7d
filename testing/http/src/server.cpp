// The kit's server on cpp-httplib. One catch-all handler per method feeds our own routing, so
// routes, faults and the record live in one place and survive refuse()/reopen(), which replace the
// httplib server on the same port.
#include <testing/http/server.h>

#include "wire_server.h"

#include <foundation/device_root.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include <variant>

namespace testing_http {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal takes its length from `a` alone and would
    // read past a shorter `b`. The casts matter because tolower is undefined for negative char
    // values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Headers httplib adds to every request for its handlers; they never came from the peer.
bool isSyntheticHeader(const std::string &name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

std::pair<std::string, std::string> splitTarget(std::string_view target) {
    // The first "?" splits, so "/a?b=1?c" gives "/a" and "b=1?c". "/a" and "/a?" both give an
    // empty query.
    auto q = target.find('?');
    if (q == std::string_view::npos)
        return {std::string(target), {}};
    return {std::string(target.substr(0, q)), std::string(target.substr(q + 1))};
}

std::string hex(const unsigned char *p, unsigned n) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Accumulates a request body: keeps it up to the limit, hashes all of it.
class BodyRecorder {
public:
    // The digest context is owned through a raw pointer and freed in the destructor, so copying is
    // deleted to avoid freeing it twice.
    explicit BodyRecorder(size_t limit) : limit_(limit), ctx_(EVP_MD_CTX_new()) {
        EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
    }
    ~BodyRecorder() { EVP_MD_CTX_free(ctx_); }
    BodyRecorder(const BodyRecorder &) = delete;
    BodyRecorder &operator=(const BodyRecorder &) = delete;

    // Also writes the whole body to `path`.
    void spoolTo(const std::string &path) { spool_.open(path, std::ios::binary | std::ios::trunc); }

    void add(const char *data, size_t n) {
        EVP_DigestUpdate(ctx_, data, n);
        if (spool_.is_open())
            spool_.write(data, static_cast<std::streamsize>(n));
        length_ += n;
        // Once the total passes the limit nothing more is kept, and finish() then reports the hash
        // instead of the part already held. With a limit of 10 and pieces of 6 and 6, the first is
        // kept, the second brings the length to 12, and the record gets the SHA-256 of all 12
        // bytes.
        if (length_ <= limit_)
            body_.append(data, n);
    }
    size_t length() const { return length_; }
    void finish(RecordedRequest &r) {
        // Finalizing ends the digest and the body is moved out, so this runs once per recorder,
        // after the last add().
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx_, md, &n);
        if (spool_.is_open())
            spool_.close();
        r.bodyLength = length_;
        if (length_ > limit_)
            r.bodySHA256 = hex(md, n);
        else
            r.body = std::move(body_);
    }

private:
    size_t limit_;
    EVP_MD_CTX *ctx_;
    size_t length_ = 0;
    std::string body_;
    std::ofstream spool_;
};

// Ends the exchange before any body: httplib sends the status line and headers of a body it was
// promised, then closes when the provider gives up (the unread rest of a request body makes the
// close a reset).
void cutConnection(httplib::Response &res) {
    res.status = 200;
    res.set_content_provider(1, "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink &) { return false; });
}

// The header fields in the order their names came in the request head ("line CRLF (name: value
// CRLF)* CRLF"), with the values as the HTTP parser read them; false without a complete head.
bool headersInWireOrder(const std::string &head, const httplib::Headers &parsed, HeaderList &out) {
    // This check also guarantees that the search for the end of the request line below finds
    // something.
    if (!head.ends_with("\r\n\r\n"))
        return false;
    HeaderList fields;
    // Counts how often each name has come, ignoring case, so that a repeated field takes the next
    // of the parser's values. For "A: 1", "B: 2", "a: 3" the third line has index 1 and gets 3.
    std::map<std::string, size_t, httplib::detail::ci> seen;
    size_t at = head.find("\r\n") + 2;
    while (at + 2 <= head.size()) {
        const size_t end = head.find("\r\n", at);
        if (end == at)
            break;
        const size_t colon = head.find(':', at);
        if (colon == std::string::npos || colon > end)
            return false;
        const std::string name = head.substr(at, colon - at);
        at = end + 2;
        auto [first, last] = parsed.equal_range(name);
        size_t index = seen[name]++;
        for (; first != last && index > 0; --index)
            ++first;
        // The head holds more fields of this name than the parser kept, so the two cannot be
        // matched up and the caller falls back to the parser's grouping.
        if (first == last)
            return false;
        fields.emplace_back(name, first->second);
    }
    // `out` is untouched on every false return, which lets the caller append its fallback list to
    // it without clearing.
    out = std::move(fields);
    return true;
}

// Answers with the file's bytes as they are on disk, read a piece at a time as the client takes
// them; a file that cannot be opened cuts the connection.
void streamFile(const std::string &path, const std::string &contentType, httplib::Response &res) {
    // httplib calls the provider after this function has returned, so the lambda shares ownership
    // of the stream. A shared_ptr is needed because std::function requires a copyable callable and
    // a stream cannot be copied.
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!*file || ec) {
        cutConnection(res);
        return;
    }
    res.set_content_provider(static_cast<size_t>(size),
                             contentType.empty() ? "application/octet-stream" : contentType,
                             [file](size_t offset, size_t length, httplib::DataSink &sink) {
                                 static constexpr size_t kPiece = 256 * 1024;
                                 std::vector<char> piece(std::min(length, kPiece));
                                 file->seekg(static_cast<std::streamoff>(offset));
                                 file->read(piece.data(), static_cast<std::streamsize>(piece.size()));
                                 const auto got = static_cast<size_t>(file->gcount());
                                 // A file that has become shorter than the declared size yields 0
                                 // bytes here, and the false ends the connection instead of
                                 // looping.
                                 return got > 0 && sink.write(piece.data(), got);
                             });
}

struct Route {
    std::string method;
    std::string path;
    // Empty optional and empty string differ: "/a" matches any query, while "/a?" matches only
    // requests whose query is empty.
    std::optional<std::string> query;

    bool matches(const RecordedRequest &r) const {
        return (method == "*" || method == r.method) && path == r.path && (!query || *query == r.query);
    }
    static Route parse(std::string method, std::string_view target) {
        auto q = target.find('?');
        if (q == std::string_view::npos)
            return {std::move(method), std::string(target), std::nullopt};
        return {std::move(method), std::string(target.substr(0, q)), std::string(target.substr(q + 1))};
    }
};

// Counts accepted connections; cpp-httplib hands each one to the task queue.
class CountingQueue : public httplib::TaskQueue {
public:
    // A connection occupies one of the 32 workers while it is served, so held or stalled requests
    // use them up and further connections wait for a free one.
    CountingQueue(std::atomic<size_t> &count) : count_(count), pool_(32) {}
    void enqueue(std::function<void()> fn) override {
        ++count_;
        pool_.enqueue(std::move(fn));
    }
    void shutdown() override { pool_.shutdown(); }

private:
    std::atomic<size_t> &count_;
    httplib::ThreadPool pool_;
};

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto &[k, v] : headers)
        if (equalsIgnoringCase(k, name))
            return v;
    return std::nullopt;
}

Reply Reply::text(std::string body, int status) {
    return {status, {{"Content-Type", "text/plain"}}, std::move(body)};
}
Reply Reply::redirect(int status, std::string location) {
    return {status, {{"Location", std::move(location)}}, {}};
}

// ---- Release ----

void Release::release() {
    std::lock_guard lock(mutex_);
    // Stays set for good: a request that reaches an opened Release passes without waiting.
    released_ = true;
    changed_.notifyAll();
}

bool Release::waitForArrivals(int n, platform::Duration timeout) {
    std::unique_lock lock(mutex_);
    // Counts requests held at this moment, not all that ever came; one that has already been let
    // through no longer counts.
    return changed_.waitFor(lock, timeout, [&] { return waiting_ >= n; });
}

int Release::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void Release::hold(platform::MonotonicTime deadline) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // Tests awaiting arrivals and requests awaiting the release sleep on the same condition, so
    // every change wakes all of them and each checks its own predicate.
    changed_.notifyAll();
    changed_.waitUntil(lock, deadline, [&] { return released_; });
    --waiting_;
    changed_.notifyAll();
}

// ---- State ----

struct Server::State {
    Options options;
    std::optional<TestCertificates> certs;
    std::string anchorPath;
    X509 *cert = nullptr;
    EVP_PKEY *key = nullptr;
    std::atomic<size_t> connections{0};
    int port = 0;

    // Guards the routes, faults, fallback, observer, records, holds, stopping flag, arrival count
    // and server list. Handlers and observers are copied out and called without it.
    mutable std::mutex mutex;
    platform::ClockCondition recorded;
    std::vector<std::pair<Route, Handler>> routes;
    struct RouteFault {
        Route route;
        Fault fault;
        size_t remaining; // SIZE_MAX: every matching request
    };
    std::vector<RouteFault> faults;
    std::map<size_t, Fault> nthFaults;
    Handler fallback;
    ExchangeObserver observer;
    std::vector<RecordedRequest> records;
    std::vector<std::shared_ptr<Release>> holds; // every release a request waits on, opened at stop
    // Not cleared again once set, so a stopped server cannot be reopened.
    bool stopping = false;
    // Numbers the requests for faultNth(), counting from the server's start across refuse(),
    // reopen() and clearFaults().
    size_t arrivals = 0;

    // Points into `servers`, which keeps the object alive after this is set to null.
    httplib::Server *listening = nullptr; // null while refusing
    // Every server made so far with its accept thread; a refused one still finishes its requests.
    std::vector<std::pair<std::unique_ptr<httplib::Server>, std::thread>> servers;

    ~State() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    std::unique_ptr<httplib::Server> makeServer();
    void handle(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader *reader);
    // One exchange; `rec` receives the request as recorded, `unanswered` whether no reply was sent.
    void exchange(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader *reader,
                  RecordedRequest &rec, bool &unanswered);
    // The steps of an exchange. The fault and the route are picked together, under `mutex`.
    std::optional<Fault> pickFault(const RecordedRequest &rec);
    std::optional<Handler> pickRoute(const RecordedRequest &rec) const;
    void recordRequest(const httplib::Request &req, const httplib::ContentReader *reader,
                       const std::optional<Fault> &fault, RecordedRequest &rec);
    // Plays the faults that act before a reply; true when the exchange is over.
    bool playBeforeReply(const std::optional<Fault> &fault, httplib::Response &res, bool &unanswered);
    void writeReply(Reply reply, const std::optional<Fault> &fault, httplib::Response &res);
    // A release that stop() opens, so no hold outlives the server.
    std::shared_ptr<Release> stoppableRelease(std::shared_ptr<Release> release);
    void startListening(int bindPort);
    void stopAll();
};

// A client's connection serves at most this many requests with keep-alive.
constexpr size_t kKeepAliveRequests = 1000;

std::unique_ptr<httplib::Server> Server::State::makeServer() {
    std::unique_ptr<httplib::Server> s;
    if (options.tls)
        s = detail::makeWireTLSServer(cert, key);
    else
        s = detail::makeWireServer();
    // httplib takes ownership of the queue returned here. The counter lives in State, so the count
    // carries on when reopen() makes another server.
    s->new_task_queue = [this] { return new CountingQueue(connections); };
    auto plain = [this](const httplib::Request &req, httplib::Response &res) { handle(req, res, nullptr); };
    auto withBody = [this](const httplib::Request &req, httplib::Response &res,
                           const httplib::ContentReader &reader) { handle(req, res, &reader); };
    const std::string any = "(.*)";
    // httplib also sends HEAD requests to its Get handlers, so HEAD needs no registration of its
    // own.
    s->Get(any, plain);
    s->Options(any, plain);
    // A content reader hands over the body while it arrives. DropRequestBody and SlowRead depend
    // on that: with a plain handler httplib would have read the whole body before a fault could
    // act.
    s->Post(any, httplib::Server::HandlerWithContentReader(withBody));
    s->Put(any, httplib::Server::HandlerWithContentReader(withBody));
    s->Patch(any, httplib::Server::HandlerWithContentReader(withBody));
    s->Delete(any, httplib::Server::HandlerWithContentReader(withBody));
    // Lifts httplib's own size limit, which would otherwise answer a large body with an error
    // before our routing saw it.
    s->set_payload_max_length(std::numeric_limits<size_t>::max());
    // One request per connection unless asked; a kept-alive idle connection notices a stop at once.
    s->set_keep_alive_max_count(options.keepAlive ? kKeepAliveRequests : 1);
    return s;
}

// A bindPort of 0 lets the system choose, and the result is stored in `port`, which reopen()
// passes back in. A bind failure throws before a thread exists or anything is added to `servers`.
void Server::State::startListening(int bindPort) {
    auto s = makeServer();
    if (bindPort == 0) {
        port = s->bind_to_any_port("127.0.0.1");
        if (port <= 0)
            throw std::runtime_error("testing_http: cannot bind a loopback port");
    } else if (!s->bind_to_port("127.0.0.1", bindPort)) {
        throw std::runtime_error("testing_http: cannot bind port " + std::to_string(bindPort));
    } else {
        port = bindPort;
    }
    // The thread uses the plain pointer because the unique_ptr is moved into `servers` below; the
    // server object itself stays where it is.
    httplib::Server *raw = s.get();
    std::thread t([raw] { raw->listen_after_bind(); });
    // httplib ignores a stop() that comes before its accept loop runs, so wait for the loop.
    while (!raw->is_running())
        std::this_thread::yield();
    std::lock_guard lock(mutex);
    listening = raw;
    servers.emplace_back(std::move(s), std::move(t));
}

// Sets the flag and opens the holds first, then stops the servers, then joins their threads;
// joining while requests were still held would not end. A second call finds both lists empty and
// does nothing, so stop() followed by the destructor works.
void Server::State::stopAll() {
    std::vector<std::pair<std::unique_ptr<httplib::Server>, std::thread>> all;
    {
        std::lock_guard lock(mutex);
        stopping = true;
        for (auto &h : holds)
            h->release();
        holds.clear();
        listening = nullptr;
        // The servers are taken out so that stopping and joining happen without the mutex.
        // Requests still finishing need it to record themselves or fetch the observer, and joining
        // with it held would deadlock.
        all.swap(servers);
    }
    for (auto &[s, t] : all)
        s->stop();
    for (auto &[s, t] : all) {
        if (t.joinable())
            t.join();
    }
}

void Server::State::handle(const httplib::Request &req, httplib::Response &res,
                           const httplib::ContentReader *reader) {
    RecordedRequest rec;
    bool unanswered = false;
    exchange(req, res, reader, rec, unanswered);
    // Copied under the lock and called outside it, so an observer may itself call Server methods
    // such as requests() or observe().
    ExchangeObserver observe;
    {
        std::lock_guard lock(mutex);
        observe = observer;
    }
    if (observe)
        observe(rec, unanswered ? 0 : res.status, res.body);
}

void Server::State::exchange(const httplib::Request &req, httplib::Response &res,
                             const httplib::ContentReader *reader, RecordedRequest &rec, bool &unanswered) {
    rec.method = req.method;
    std::tie(rec.path, rec.query) = splitTarget(req.target);
    rec.headersInWireOrder = headersInWireOrder(detail::wireHead(), req.headers, rec.headers);
    if (!rec.headersInWireOrder)
        for (const auto &[k, v] : req.headers)
            if (!isSyntheticHeader(k))
                rec.headers.emplace_back(k, v);
    rec.secure = req.ssl != nullptr;
    rec.remotePort = req.remote_port;

    std::optional<Fault> fault;
    std::optional<Handler> handler;
    {
        // The fault is chosen before the body is read because some faults act on the reading. Both
        // choices are copies, so a later route() or clearFaults() does not change this exchange,
        // and a counted fault is used up here.
        std::lock_guard lock(mutex);
        fault = pickFault(rec);
        handler = pickRoute(rec);
    }
    // The record is added once the body has been read or cut, before any delay and before the
    // handler runs. A test can therefore see a request through waitForRequests() while its reply
    // is still held.
    recordRequest(req, reader, fault, rec);
    if (playBeforeReply(fault, res, unanswered))
        return;

    Reply reply = handler ? (*handler)(rec) : Reply::text("not found", 404);
    // A fault picked for the request wins over the handler's. The body has already been read by
    // now, so a handler's DropRequestBody acts like Reset and its SlowRead has no effect.
    if (!fault && reply.fault) {
        fault = *reply.fault;
        if (playBeforeReply(fault, res, unanswered))
            return;
    }
    writeReply(std::move(reply), fault, res);
}

// Called with `mutex` held. Every request advances the count, and a fault set for its number wins
// without using up a per-route fault. After that the newest matching fault with uses left applies:
// with an older endless fault and a newer one set for 2 times, requests 1 and 2 get the newer and
// request 3 the older.
std::optional<Fault> Server::State::pickFault(const RecordedRequest &rec) {
    if (auto it = nthFaults.find(++arrivals); it != nthFaults.end())
        return it->second;
    for (auto it = faults.rbegin(); it != faults.rend(); ++it)
        if (it->remaining > 0 && it->route.matches(rec)) {
            // SIZE_MAX marks a fault without a limit, so it must not be counted down.
            if (it->remaining != SIZE_MAX)
                --it->remaining;
            return it->fault;
        }
    return std::nullopt;
}

// Called with `mutex` held. Searching backwards lets a test override an earlier route by adding
// another; the fallback is tried last.
std::optional<Handler> Server::State::pickRoute(const RecordedRequest &rec) const {
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
        if (it->first.matches(rec))
            return it->second;
    if (fallback)
        return fallback;
    return std::nullopt;
}

std::shared_ptr<Release> Server::State::stoppableRelease(std::shared_ptr<Release> release) {
    if (!release)
        release = std::make_shared<Release>();
    // The stopping check and the push share one lock with stopAll(). A release is thus either in
    // `holds` when stopAll() opens them, or it sees the flag and is opened here; no request can
    // slip between the two.
    std::lock_guard lock(mutex);
    if (stopping)
        release->release();
    holds.push_back(release);
    return release;
}

void Server::State::recordRequest(const httplib::Request &req, const httplib::ContentReader *reader,
                                  const std::optional<Fault> &fault, RecordedRequest &rec) {
    // An empty optional compares unequal to every Kind, so the == tests below need no separate
    // check for a missing fault.
    auto kind = fault ? std::optional(fault->kind) : std::nullopt;
    BodyRecorder body(options.recordBodyLimit);
    if (!options.spoolDirectory.empty()) {
        // Static, so the number is shared by all servers in the process and two files cannot get
        // the same name even if a port is reused.
        static std::atomic<uint64_t> spooled{0};
        rec.bodyPath = (std::filesystem::path(options.spoolDirectory) /
                        ("body-" + std::to_string(port) + "-" + std::to_string(++spooled)))
                           .string();
        body.spoolTo(rec.bodyPath);
    }
    if (reader) {
        std::shared_ptr<Release> slow;
        size_t sinceLastPause = 0;
        (*reader)([&](const char *data, size_t n) {
            // Earlier pieces left the length below `bytes`, so the subtraction cannot wrap. With
            // bytes 10, 8 already read and a piece of 5, 13 reaches 10, so 2 bytes are added and
            // reading stops. A body shorter than `bytes` is read whole, and the connection is
            // still cut in playBeforeReply().
            if (kind == Fault::Kind::DropRequestBody && body.length() + n >= fault->bytes) {
                body.add(data, fault->bytes - body.length());
                return false;
            }
            body.add(data, n);
            // Pieces come in the sizes httplib reads, so a pause falls at the first piece that
            // reaches `bytes`, not exactly on it. With bytes 4 and pieces of 3, the pauses come
            // after 6 and 12.
            if (kind == Fault::Kind::SlowRead && (sinceLastPause += n) >= std::max<size_t>(1, fault->bytes)) {
                sinceLastPause = 0;
                // One release serves all pauses of a request, which keeps `holds` from growing
                // with each. Once it opens, the remaining pauses pass at once.
                if (!slow)
                    slow = stoppableRelease(fault->release);
                slow->hold(platform::Clock::deadlineAfter(fault->delay.value_or(platform::Duration::zero())));
            }
            return true;
        });
    } else {
        body.add(req.body.data(), req.body.size());
    }
    body.finish(rec);
    std::lock_guard lock(mutex);
    records.push_back(rec);
    recorded.notifyAll();
}

bool Server::State::playBeforeReply(const std::optional<Fault> &fault, httplib::Response &res,
                                    bool &unanswered) {
    auto kind = fault ? std::optional(fault->kind) : std::nullopt;
    // For DropRequestBody the reading has already stopped in recordRequest(); what remains is to
    // cut the connection.
    if (kind == Fault::Kind::DropRequestBody || kind == Fault::Kind::Reset) {
        unanswered = true;
        cutConnection(res);
        return true;
    }
    if (kind == Fault::Kind::Delay || kind == Fault::Kind::Stall) {
        auto release = stoppableRelease(fault->release);
        // A Delay without a duration waits for its release alone. One without a release gets a
        // private one that stop() opens, so it normally ends at the deadline. A Stall ignores any
        // duration.
        const platform::MonotonicTime deadline = kind == Fault::Kind::Delay && fault->delay
                                                     ? platform::Clock::deadlineAfter(*fault->delay)
                                                     : platform::kForever;
        release->hold(deadline);
        if (kind == Fault::Kind::Stall) {
            unanswered = true;
            cutConnection(res);
            return true;
        }
    }
    // Ends the exchange before the route's handler is called. When the fault came from a handler's
    // reply, that reply's headers and body are dropped.
    if (kind == Fault::Kind::Status) {
        res.status = fault->status;
        return true;
    }
    return false;
}

void Server::State::writeReply(Reply reply, const std::optional<Fault> &fault, httplib::Response &res) {
    auto kind = fault ? std::optional(fault->kind) : std::nullopt;
    res.status = reply.status;
    std::string contentType;
    for (auto &[k, v] : reply.headers) {
        // Kept out of the header map because the body setters below write Content-Type themselves.
        if (equalsIgnoringCase(k, "Content-Type"))
            contentType = v;
        else
            res.headers.emplace(k, v);
    }
    if (kind == Fault::Kind::Drip) {
        auto payload = std::make_shared<std::string>(std::move(reply.body));
        // Nobody but stopAll() opens this release, and then the rest of the body goes out without
        // pauses.
        auto release = stoppableRelease(nullptr);
        const size_t step = std::max<size_t>(1, fault->bytes);
        const platform::Duration every = fault->delay.value_or(platform::Duration::zero());
        res.set_content_provider(
            payload->size(), contentType.empty() ? "application/octet-stream" : contentType,
            [payload, release, step, every](size_t offset, size_t, httplib::DataSink &sink) {
                // The first piece goes out at once. A body of 10 with step 4 and one second
                // between is sent as 4, then 4 after a second, then 2 after another.
                if (offset > 0)
                    release->hold(platform::Clock::deadlineAfter(every));
                sink.write(payload->data() + offset, std::min(step, payload->size() - offset));
                return true;
            });
        return;
    }
    if (kind == Fault::Kind::Endless) {
        auto piece = std::make_shared<std::string>(reply.body.empty() ? std::string(64 * 1024, 'x')
                                                                      : std::move(reply.body));
        res.set_chunked_content_provider(contentType.empty() ? "application/octet-stream" : contentType,
                                         [this, piece](size_t offset, httplib::DataSink &sink) {
                                             constexpr size_t kBound = size_t(1) << 30;
                                             {
                                                 // This provider never waits on a Release, so it has
                                                 // to look at the flag itself before each piece. The
                                                 // lock is dropped before writing, so a slow client
                                                 // does not block other requests.
                                                 std::lock_guard lock(mutex);
                                                 if (stopping)
                                                     return false;
                                             }
                                             // Checked before a piece is written, so the total can
                                             // pass the bound by less than one piece.
                                             if (offset >= kBound || !sink.is_writable())
                                                 return false;
                                             return sink.write(piece->data(), piece->size());
                                         });
        return;
    }
    if (kind == Fault::Kind::Oversize) {
        auto payload = std::make_shared<std::string>(std::move(reply.body));
        // The larger of the two is declared, so the reply body fits. Declaring 100 for a body of
        // 20 sends 20 and closes with 80 missing; declaring 5 announces 20, sends them all and
        // still closes.
        res.set_content_provider(std::max(fault->bytes, payload->size()),
                                 contentType.empty() ? "application/octet-stream" : contentType,
                                 [payload](size_t offset, size_t, httplib::DataSink &sink) {
                                     if (offset < payload->size())
                                         sink.write(payload->data() + offset, payload->size() - offset);
                                     return false; // the promised rest never comes
                                 });
        return;
    }
    // With no fault this != is true, so an ordinary reply with a bodyFile is streamed.
    if (!reply.bodyFile.empty() && kind != Fault::Kind::DropResponseBody) {
        streamFile(reply.bodyFile, contentType, res);
        return;
    }
    if (kind != Fault::Kind::DropResponseBody) {
        res.set_content(reply.body, contentType.empty() ? "application/octet-stream" : contentType);
        // set_content() has just added the default type; a reply with no body and no type of its
        // own should not carry one.
        if (reply.body.empty() && contentType.empty())
            res.headers.erase("Content-Type");
        return;
    }
    // Promise the whole body, send part of it, then cut the connection.
    auto payload = std::make_shared<std::string>(std::move(reply.body));
    // For a body of 10, bytes 4 sends 4 of the declared 10. A value of 50 is lowered to 10, so the
    // whole body arrives before the close.
    const size_t cut = std::min(fault->bytes, payload->size());
    res.set_content_provider(payload->size(), contentType.empty() ? "application/octet-stream" : contentType,
                             [payload, cut](size_t offset, size_t, httplib::DataSink &sink) {
                                 if (offset < cut)
                                     sink.write(payload->data() + offset, cut - offset);
                                 return false; // httplib drops a connection whose provider gives up
                             });
}

// ---- Server ----

std::unique_ptr<Server> Server::start() { return start(Options{}); }

// The certificate and key are parsed before listening because makeServer() hands them to the TLS
// server. The anchor is written afterwards because its file name contains the port, so servers
// running side by side keep separate files.
std::unique_ptr<Server> Server::start(Options options) {
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    if (state->options.tls) {
        state->certs = state->options.certificates
                           ? *state->options.certificates
                           : TestCertificates::make(state->options.extraNames, state->options.leafValidBefore,
                                                    state->options.leafValidAfter);
        BIO *certBio =
            BIO_new_mem_buf(state->certs->leafPEM.data(), static_cast<int>(state->certs->leafPEM.size()));
        state->cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        BIO_free(certBio);
        BIO *keyBio = BIO_new_mem_buf(state->certs->leafKeyPEM.data(),
                                      static_cast<int>(state->certs->leafKeyPEM.size()));
        state->key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        BIO_free(keyBio);
    }
    state->startListening(state->options.port);
    if (state->certs && state->options.installAnchor) {
        auto folder = platform::device::hostPath("/Library/Security/Anchors/");
        // Without a device root path the anchor is skipped and anchorPath stays empty, which also
        // tells stop() that there is no file to remove.
        if (folder.ok()) {
            std::filesystem::create_directories(*folder);
            auto file =
                std::filesystem::path(*folder) / ("testing-http-" + std::to_string(state->port) + ".pem");
            std::ofstream(file) << state->certs->caPEM;
            state->anchorPath = file.string();
        }
    }
    return std::unique_ptr<Server>(new Server(std::move(state)));
}

Server::~Server() { stop(); }

void Server::stop() {
    state_->stopAll();
    if (!state_->anchorPath.empty()) {
        // The error code form does not throw when the file is already gone, which matters because
        // the destructor calls this.
        std::error_code ec;
        std::filesystem::remove(state_->anchorPath, ec);
        state_->anchorPath.clear();
    }
}

uint16_t Server::port() const { return static_cast<uint16_t>(state_->port); }
bool Server::isTLS() const { return state_->options.tls; }
// The pointer refers to the server's own state and is valid no longer than the Server.
const TestCertificates *Server::certificates() const { return state_->certs ? &*state_->certs : nullptr; }
std::string Server::anchorPath() const { return state_->anchorPath; }

std::string Server::url(std::string_view path) const {
    return (isTLS() ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port()) +
           std::string(path);
}

void Server::route(std::string method, std::string target, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->routes.emplace_back(Route::parse(std::move(method), target), std::move(handler));
}

void Server::route(std::string method, std::string target, Reply canned) {
    // Each request gets its own copy of the reply, so moving its body out in writeReply() leaves
    // the canned one intact.
    route(std::move(method), std::move(target), [canned](const RecordedRequest &) { return canned; });
}

void Server::fallback(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(handler);
}

void Server::fault(std::string method, std::string target, Fault f) {
    fault(std::move(method), std::move(target), std::move(f), SIZE_MAX);
}

void Server::fault(std::string method, std::string target, Fault f, size_t times) {
    std::lock_guard lock(state_->mutex);
    state_->faults.push_back({Route::parse(std::move(method), target), std::move(f), times});
}

void Server::faultNth(size_t n, Fault f) {
    std::lock_guard lock(state_->mutex);
    // Setting the same n again replaces the earlier fault. An n that has already gone by does not
    // play, nor does 0, since the count starts at 1.
    state_->nthFaults[n] = std::move(f);
}

void Server::observe(ExchangeObserver observer) {
    std::lock_guard lock(state_->mutex);
    state_->observer = std::move(observer);
}

void Server::clearFaults() {
    std::lock_guard lock(state_->mutex);
    state_->faults.clear();
    state_->nthFaults.clear();
}

std::vector<RecordedRequest> Server::requests() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy, so the caller can go through it while further requests are being recorded.
    return state_->records;
}

size_t Server::requestCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->records.size();
}

size_t Server::connectionCount() const { return state_->connections.load(); }

bool Server::waitForRequests(size_t n, platform::Duration timeout) {
    std::unique_lock lock(state_->mutex);
    // Counts every record since the start, so it returns at once when `n` were already there
    // before the call.
    return state_->recorded.waitFor(lock, timeout, [&] { return state_->records.size() >= n; });
}

void Server::refuse() {
    httplib::Server *s = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        // Taking the pointer out makes a second refuse() do nothing. The server and its thread
        // stay in `servers` until stopAll() joins them.
        std::swap(s, state_->listening);
    }
    if (s)
        s->stop();
}

void Server::reopen() {
    {
        // The lock ends with this block because startListening() takes the same mutex, which is
        // not recursive.
        std::lock_guard lock(state_->mutex);
        if (state_->listening || state_->stopping)
            return;
    }
    state_->startListening(state_->port);
}

} // namespace testing_http

// Under ThreadSanitizer: the system cpp-httplib is not instrumented, so the thread-safe statics
// (its std::regex objects) it shares between its worker threads look like races. Only accesses
// made from inside that library are ignored; every access of ours stays checked. Defined here, in
// the file every user of the kit links, so the sanitizer finds it.
#if defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif
