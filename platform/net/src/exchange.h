// One HTTP exchange (a single hop: no redirects followed) as the engine runs it on libcurl.
//
// Invariants: the callbacks run on the engine's thread and must only record or hop to a queue;
// `onDone` is called exactly once, last, whatever ends the exchange (reply, failure, cancel,
// time-out, a reply over its cap). No body byte past the cap reaches `onData`, and a reply whose
// declared length is over the cap reaches neither `onResponse` nor `onData`. Time-outs are read on the
// platform clock.
#pragma once

#include <net/url_request.h>

#include <foundation/clock.h>
#include <foundation/result.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::net::detail {

struct ExchangeReply {
    int status = 0;
    HeaderFields headers;
};

struct Exchange {
    // ---- What to send ----
    std::string url;  // as given to libcurl
    std::string host; // the URL's host (SNI and trust policy)
    int port = 0;
    std::string address; // resolved by the layer
    int connectPort = 0; // a test's mapped port to connect to instead of `port` (0: none)
    std::string method = "GET";
    HeaderFields headers;
    std::optional<Data> body;
    std::optional<std::string> bodyFile; // host path
    bool https = false;
    Duration requestTimeout = seconds(60);
    MonotonicTime resourceDeadline = kForever;
    // Largest reply body accepted (0: no cap); past it the exchange ends with -1130.
    size_t maximumReplyLength = 0;

    // ---- Events ----
    std::function<void(int64_t sent, int64_t total, int64_t expected)> onSent;
    // The final (non-1xx) status line and headers, before any body byte.
    std::function<void(const ExchangeReply &)> onResponse;
    std::function<void(const char *data, size_t size)> onData;
    std::function<void(Result<ExchangeReply>)> onDone;
    // Server-trust decision for the presented chain (DER, leaf first); none means the default
    // evaluation. Runs on the engine thread during the handshake.
    std::function<bool(const std::vector<Data> &chain)> trust;

    // ---- Engine state ----
    std::atomic<int64_t> cancelCode{0}; // set to end the exchange with this URL error code
    bool trustRefused = false;
};

class Engine {
public:
    static Engine &shared();
    void start(std::shared_ptr<Exchange> exchange);
    // Ends the exchange with `code` (-999 for cancel) unless it already ended.
    void cancel(const std::shared_ptr<Exchange> &exchange, int64_t code);

    struct Impl;

private:
    Engine();
    Impl *impl_;
};

// The default server-trust evaluation: the device's anchors, SSL policy for `host`, on the clock.
bool evaluateServerTrust(const std::vector<Data> &chain, const std::string &host);

} // namespace platform::net::detail
