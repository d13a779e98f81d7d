// A loopback HTTP(S) server for tests: routes by method, path and query to handlers or canned
// replies, a record of every request, and scripted faults per route or per n-th request.
//
// Invariants:
// - Listens on 127.0.0.1 only, on an ephemeral port that stays the same across refuse()/reopen().
// - Every request that reaches routing is recorded, in arrival order, before its fault is played.
// - No fault sleeps for real: a delay ends when the test releases it or the platform clock (virtual in
//   tests) reaches its end; a stall ends only when the server stops.
// - stop() (and the destructor) releases every held request first, so it never hangs.
// - Request header fields are recorded in the order the client sent them.
// - One request per connection (the reply says "Connection: close") unless Options::keepAlive; a cut
//   connection has sent the status line and headers of a body it never completes, so a client sees
//   it as lost mid-reply, and is closed whether kept alive or not.
#pragma once

#include <testing/http/certificates.h>

#include <foundation/clock.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;  // raw, without "?"
    HeaderList headers; // as received: in wire order when headersInWireOrder, else grouped by name
    bool headersInWireOrder = false;
    std::string body; // whole body, or empty when it was larger than the record limit
    size_t bodyLength = 0;
    std::string bodySHA256; // lowercase hex, set when the body was larger than the record limit
    std::string bodyPath;   // the whole body as a file, when the server spools bodies
    bool secure = false;
    int remotePort = 0;

    // First value of a header, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
};

struct Fault;

struct Reply {
    int status = 200;
    HeaderList headers;
    std::string body;
    // Played on this reply when no route or n-th fault applies (a handler picks it per request).
    std::shared_ptr<const Fault> fault = nullptr;
    // When set, the body is this host file's contents, streamed (body and the faults that shape a
    // body, except a response-body drop, are then not used).
    std::string bodyFile = std::string();

    static Reply text(std::string body, int status = 200);
    static Reply redirect(int status, std::string location);
};

using Handler = std::function<Reply(const RecordedRequest &)>;

// Sees each exchange once it is answered, on the server's thread, before the reply leaves: the
// request as recorded, the status sent (0 when the connection was cut without a reply) and the
// reply body (empty when it is streamed).
using ExchangeObserver =
    std::function<void(const RecordedRequest &request, int status, const std::string &body)>;

// A held request, released by the test; arrivals can be awaited.
class Release {
public:
    void release();
    // Waits (without moving time) until `n` requests are held here.
    bool waitForArrivals(int n = 1, platform::Duration timeout = platform::kForever);
    int waiting() const;

private:
    friend class Server;
    // Holds the calling request until released or `deadline` passes on the platform clock.
    void hold(platform::MonotonicTime deadline);

    mutable std::mutex mutex_;
    platform::ClockCondition changed_;
    bool released_ = false;
    int waiting_ = 0;
};

struct Fault {
    enum class Kind {
        Delay,            // answer normally after `release` opens or `delay` passes on the clock
        DropRequestBody,  // stop reading after `bytes` of the request body and cut the connection
        DropResponseBody, // send headers and `bytes` of the body, then close
        Status,           // answer `status` with an empty body instead of the route
        Reset,            // cut the connection before any reply body
        Stall,            // never answer (until the server stops, which cuts the connection)
        Drip,     // send the body `bytes` at a time, waiting `delay` on the clock before each later piece
        SlowRead, // read the request body `bytes` at a time, waiting `delay` on the clock (or until
                  // `release` opens, when given) after each piece
        Endless,  // a chunked body with no declared length that repeats the reply body (or "x") until
                  // the client goes away, the server stops or 1 GiB was sent
        Oversize, // declare a Content-Length of `bytes`, send the reply body, then close
    };
    Kind kind = Kind::Status;
    size_t bytes = 0;
    int status = 500;
    std::optional<platform::Duration> delay;
    std::shared_ptr<Release> release;

    static Fault delayed(std::shared_ptr<Release> r) {
        return {Kind::Delay, 0, 0, std::nullopt, std::move(r)};
    }
    static Fault delayedFor(platform::Duration d) { return {Kind::Delay, 0, 0, d, nullptr}; }
    static Fault dropRequestBody(size_t n) { return {Kind::DropRequestBody, n, 0, std::nullopt, nullptr}; }
    static Fault dropResponseBody(size_t n) { return {Kind::DropResponseBody, n, 0, std::nullopt, nullptr}; }
    static Fault statusCode(int code) { return {Kind::Status, 0, code, std::nullopt, nullptr}; }
    static Fault reset() { return {Kind::Reset, 0, 0, std::nullopt, nullptr}; }
    static Fault stall() { return {Kind::Stall, 0, 0, std::nullopt, nullptr}; }
    static Fault drip(size_t bytesPerStep, platform::Duration every) {
        return {Kind::Drip, bytesPerStep, 0, every, nullptr};
    }
    static Fault slowRead(size_t bytesPerStep, platform::Duration every) {
        return {Kind::SlowRead, bytesPerStep, 0, every, nullptr};
    }
    static Fault endless() { return {Kind::Endless, 0, 0, std::nullopt, nullptr}; }
    static Fault oversize(size_t declared) { return {Kind::Oversize, declared, 0, std::nullopt, nullptr}; }
    // Reads `bytes` of the request body, then holds the rest until `r` opens (its arrivals tell
    // the test the server holds that much of the body).
    static Fault holdRequestBodyAfter(size_t bytes, std::shared_ptr<Release> r) {
        return {Kind::SlowRead, bytes, 0, platform::kForever, std::move(r)};
    }
};

class Server {
public:
    struct Options {
        uint16_t port = 0; // 0 picks a free port
        bool tls = false;
        std::vector<std::string> extraNames; // more DNS names in the leaf's SANs
        size_t recordBodyLimit = 1 << 20;    // above this the record keeps SHA-256 and length only
        // Leaf validity around the platform clock's now (virtual in tests).
        platform::Duration leafValidBefore = std::chrono::hours(24);
        platform::Duration leafValidAfter = std::chrono::hours(24 * 30);
        // Write the CA into the device root's anchors folder so the platform trusts it.
        bool installAnchor = true;
        // When set, every request body is also written whole to a new file in this folder
        // (RecordedRequest::bodyPath); the folder's owner removes the files.
        std::string spoolDirectory;
        // Serve a client's further requests on its connection (so it need not connect and shake
        // hands for each); an idle one is closed after httplib's keep-alive time-out or at stop().
        bool keepAlive = false;
        // TLS with this material instead of a fresh CA and leaf (TestCertificates::makeDescribed).
        std::optional<TestCertificates> certificates;
    };

    static std::unique_ptr<Server> start();
    static std::unique_ptr<Server> start(Options options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    uint16_t port() const;
    // "http://127.0.0.1:<port><path>" or "https://localhost:<port><path>".
    std::string url(std::string_view path = "/") const;
    bool isTLS() const;
    // The per-run CA (TLS only) and the folder file it was written to, if any.
    const TestCertificates *certificates() const;
    std::string anchorPath() const;

    // `target` is a path with an optional "?query"; a route with a query matches only that query,
    // one without matches any. Method "*" matches every method. Later routes win over earlier ones.
    void route(std::string method, std::string target, Handler handler);
    void route(std::string method, std::string target, Reply canned);
    // Answers every request that no route matches (without one: 404 "not found").
    void fallback(Handler handler);
    void fault(std::string method, std::string target, Fault f);               // on every matching request
    void fault(std::string method, std::string target, Fault f, size_t times); // on the next `times`
    void faultNth(size_t n, Fault f); // on the n-th request (1-based)
    void clearFaults();
    // Replaces the observer of every later exchange (nullptr: none).
    void observe(ExchangeObserver observer);

    std::vector<RecordedRequest> requests() const;
    size_t requestCount() const;
    size_t connectionCount() const; // accepted connections, requests or not
    // Waits (without moving time) until `n` requests were recorded.
    bool waitForRequests(size_t n, platform::Duration timeout = platform::kForever);

    void refuse(); // close the listener: connections are refused until reopen()
    void reopen();
    void stop();

    struct State;

private:
    explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace testing_http
