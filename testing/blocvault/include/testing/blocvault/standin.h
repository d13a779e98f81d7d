// The media-transfer service and its token authority, on one loopback TLS server whose CA the device
// root trusts.
//
// - "/gvr": the message delivery endpoint. Command 150 (upload token) needs "mS" (data) and "mL"
//   (number), command 151 (download token) "mO" (text) and "mS"; each answer is a binary property
//   list {"s": 0, "mA": a fresh token, "mU": the requestor} and, for 150, "mR"
//   "https://localhost:<port>/media". A request missing a key is answered {"s": 400}.
// - "/media/<requestor>/<signature hex>/<n>" (PUT, GET) and ".../commit" (POST): chunks stored by
//   requestor and signature. Every request needs "Authorization: Bearer <token>" of a token this
//   authority issued for that file and direction, and "X-Blocvault-Requestor" naming the requestor;
//   otherwise 401. A commit checks size and signature (400 when they do not match); a GET of a file
//   not committed is 404.
// - "/raw/<name>" (PUT, GET): bytes kept as they are, no token (for the benchmark).
//
// Invariants: every request is recorded by the server; tokens never leave but in an answer; faults
// play on the next matching requests in order; delays wait on the platform clock.
#pragma once

#include <testing/http/server.h>

#include <foundation/clock.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_blocvault {

struct TokenRequest {
    int64_t command = 0;
    std::string topic;
    int64_t version = 0;
    platform::Value body;
};

class BlocvaultStandin {
public:
    struct Options {
        size_t recordBodyLimit = size_t(2) << 20;
    };
    static std::unique_ptr<BlocvaultStandin> start();
    static std::unique_ptr<BlocvaultStandin> start(Options options);
    ~BlocvaultStandin();

    testing_http::Server &server() { return *server_; }
    uint16_t port() const { return server_->port(); }
    std::string deliveryURL() const; // "https://localhost:<port>/gvr"
    std::string mediaURL() const;    // "https://localhost:<port>/media"
    std::string rawURL(const std::string &name) const;
    // Points the delivery framework's setting "MessageDeliveryURL" of the current root here.
    platform::Status installIntoDeviceRoot() const;

    // ---- The token authority ----
    enum class RequestURLForm { Full, Omitted, BareHost };
    // What "mR" holds from now on (BareHost: `host` as it is, e.g. "127.0.0.1:<port>").
    void setRequestURLForm(RequestURLForm form, std::string host = {});
    // The next `times` token requests are answered with this response code ("s") and no keys.
    void failTokens(int64_t responseCode, size_t times);
    // Each token request waits this long on the platform clock before it is answered.
    void setTokenDelay(platform::Duration delay);
    std::vector<TokenRequest> tokenRequests() const;
    size_t mostTokenRequestsInFlight() const;
    // Token requests waiting out the delay now (a test moves the clock on when there are some).
    size_t tokenRequestsDelayed() const;
    // Moves a virtual clock on to the earliest end of a delay still ahead, never past it, so time
    // never outruns the answers (and no time-out of the client comes due). False when none waits.
    bool advanceToNextTokenRelease() const;
    bool waitForTokenRequests(size_t n, platform::Duration timeout = platform::kForever) const;

    // A token as the authority answers it, without a request (for tests of the media client alone).
    struct Issued {
        std::string token, requestor;
    };
    Issued issueUploadToken(const platform::Data &signature);
    Issued issueDownloadToken(const std::string &owner, const platform::Data &signature);

    // ---- The media endpoint ----
    // The next `times` media requests (PUT, GET or commit) play `fault`.
    void failMedia(testing_http::Fault fault, size_t times);
    // The committed bytes of a file, or none.
    std::optional<std::string> committed(const std::string &requestor, const std::string &signatureHex) const;
    size_t mediaRequestCount() const;

    struct State;

private:
    BlocvaultStandin() = default;
    std::unique_ptr<testing_http::Server> server_;
    std::shared_ptr<State> state_;
};

} // namespace testing_blocvault
