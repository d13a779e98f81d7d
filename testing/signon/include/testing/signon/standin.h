// SignonStandin: a loopback sign-on service for tests and demos. It speaks the sign-on library's
// wire formats byte for byte: authenticate ("za" envelope in, "pt"/"ph" ticket-granting token out)
// and validate ("ZTMTKN" service ticket in, "pid" out), on the local-test paths and under "/ztmob".
//
// Invariants:
// - Listens on 127.0.0.1 only; plain HTTP, or TLS under the testing/http per-run root.
// - Every reading of time goes through the platform clock (virtual in tests).
// - Keys and certificates are made once per process; the same process always sees the same ones.
// - Every request is recorded (and waiters woken) before its reply leaves or any hold starts.
// - A script entry is used by exactly one request of its endpoint, in the order scripted.
// - stop() (and the destructor) releases every held reply first, so it never hangs.
#pragma once

#include <testing/http/server.h>

#include <foundation/clock.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_signon {

// ---- Keys and certificates ----

// The service's RSA-2048 keys. Production and Other are the built-in ones (version "0", by realm);
// Next is the rotation target; Expired is out of date; Unanchored chains to no installed root.
enum class KeyId { Production, Other, Next, Expired, Unanchored };

struct KeyMaterial {
    KeyId id = KeyId::Production;
    std::string version;           // the "t" that names this key on the wire
    std::string certificateDER;    // raw DER bytes
    std::string certificateBase64; // Base64 of the DER, one line (the built-in certificate form)
    std::string certificatePEM;    // "-----BEGIN CERTIFICATE-----" block (the "dp" form)
    std::string privateKeyPEM;     // PKCS#8 PEM
    std::string subjectCommonName;
};

// The key material of `id`, generated on first use and kept for the process.
const KeyMaterial &key(KeyId id);
// The stand-in's own test root (PEM) that signs Production, Other, Next and Expired.
const std::string &testRootPEM();
// Version texts of the keys.
inline constexpr const char *kBuiltInKeyVersion = "0";
inline constexpr const char *kNextKeyVersion = "1";
inline constexpr const char *kExpiredKeyVersion = "2";
inline constexpr const char *kUnanchoredKeyVersion = "3";

// ---- Accounts and applications ----

// Realm identifiers as the sign-on library's deployment names them.
inline constexpr const char *kProductionRealm = "PRODUCTION";
inline constexpr const char *kAcceptanceTestRealm = "ACCEPTANCETEST";
inline constexpr const char *kAcceptanceTestNewRealm = "ACCEPTANCETESTNEW";
inline constexpr const char *kNewFeaturesDevelopmentRealm = "NEWFEATURESDEV";

struct Account {
    std::string user;  // matched case-insensitively
    std::string realm; // matched case-insensitively
    std::string password;
    int64_t pid = 0;
    bool pidAsText = false; // validate answers "pid" as text instead of a number
};

struct Application {
    int64_t appID = 0;
    std::string appIDKey;
};

// The defaults every stand-in starts with.
Account demoAccount();         // "demo" in PRODUCTION, password "demo-password", pid 1000001
Application demoApplication(); // appID 4242, appIDKey "demo-app-key"

// ---- Scripts ----

enum class Endpoint { Authenticate, Validate };

// One scripted reply. Success shapers (UpperCaseChecksum, WrongPrincipal, TGTWithout, WrongKey,
// Rotation) change a successful authentication only; delivery shapers (Held, Dripped, CutMidBody)
// deliver whatever the normal answer is, and so do the oversized ones (EndlessBody, DeclaredLength).
struct Script {
    enum class Kind {
        ServiceError,      // {"Response": {"ec": code, "em"?: ..., "ed"?: ...}}
        EmptyResponse,     // {"Response": {}}
        NoResponse,        // a dictionary root without "Response"
        NotPlist,          // a body that is no property list
        NonDictionaryRoot, // a property list whose root is an array
        HTTPStatus,        // `status` with `body` (empty: no body)
        UpperCaseChecksum, // "ph" in upper-case hex
        WrongPrincipal,    // the TGT names `user`/`realm` instead of the request's
        TGTWithout,        // the TGT lacks `missingKey` ("q" or "e")
        WrongKey,          // the TGT is encrypted under a key the client cannot derive
        Held,              // answered when `release` opens (or the stand-in stops)
        Dripped,           // the body in pieces of `bytes`, one every `interval` on the platform clock
        CutMidBody,        // headers and `bytes` of the body, then the connection is cut
        Refused,           // the connection is closed before any reply
        Rotation,          // success plus "t" = key(rotateTo).version and "dp" = its PEM (or `dp`)
        Raw,               // `body` as is, with status 200
        EndlessBody,       // the answer repeated in one chunked body until the client goes away
        DeclaredLength,    // "Content-Length: `bytes`", the answer, then the connection closes
    };
    Kind kind = Kind::EmptyResponse;
    int64_t code = 0;
    std::optional<std::string> em, ed;
    int status = 200;
    std::string body;
    std::string user, realm;
    std::string missingKey;
    std::shared_ptr<testing_http::Release> release;
    size_t bytes = 0;
    platform::Duration interval{};
    KeyId rotateTo = KeyId::Next;
    std::optional<std::string> dp;

    static Script serviceError(int64_t code, std::optional<std::string> em = std::nullopt,
                               std::optional<std::string> ed = std::nullopt);
    static Script emptyResponse();
    static Script noResponse();
    static Script notPlist();
    static Script nonDictionaryRoot();
    static Script httpStatus(int status, std::string body = {});
    static Script upperCaseChecksum();
    static Script wrongPrincipal(std::string user, std::string realm);
    static Script tgtWithout(std::string key);
    static Script wrongKey();
    static Script held(std::shared_ptr<testing_http::Release> release);
    static Script dripped(size_t bytesPerStep, platform::Duration interval);
    static Script cutMidBody(size_t bytes);
    static Script refused();
    static Script rotation(KeyId to = KeyId::Next, std::optional<std::string> dp = std::nullopt);
    static Script raw(std::string body);
    static Script endlessBody();
    static Script declaredLength(size_t bytes);
};

// ---- Record ----

struct SignonRequest {
    std::optional<Endpoint> endpoint; // none for a path the service does not know
    std::string path;
    testing_http::HeaderList headers;
    std::string body;
    std::optional<platform::Value> request; // the "Request" dictionary, when the body parsed
    std::optional<std::string> tokenSource; // the decrypted token source (stripped XML text)
    std::optional<platform::Value> token;   // that source parsed: the token's parameter dictionary
    std::optional<KeyId> key;               // the key that opened "ek"
    int64_t errorCode = 0;                  // the "ec" of the normal answer (a script may replace the reply)

    std::optional<std::string> header(std::string_view name) const;
};

// One exchange as the stand-in answered it.
struct SignonCall {
    std::optional<Endpoint> endpoint; // none for a path the service does not know
    testing_http::RecordedRequest request;
    int status = 0;        // 0: the connection was cut without a reply
    std::string replyBody; // empty when the reply was streamed
};
using SignonCallObserver = std::function<void(const SignonCall &call)>;

// ---- Ticket verification ----

// Codes the validate endpoint answers.
inline constexpr int64_t kWrongUserOrPassword = -20101;
inline constexpr int64_t kClockSkew = -21096;
inline constexpr int64_t kMalformedTicket = -90000;     // not a ticket, or it does not open
inline constexpr int64_t kUnknownSession = -90001;      // its "q" was never issued
inline constexpr int64_t kApplicationMismatch = -90002; // "m"/"n" differ from the request's
inline constexpr int64_t kUserMismatch = -90003;        // "b" differs from the request's
inline constexpr int64_t kUndecryptableToken = -20001;  // authenticate: the envelope does not open

struct TicketCheck {
    int64_t code = 0;                       // 0, or one of -90000 .. -90003
    std::string message;                    // the "em" the endpoint would answer
    std::optional<platform::Value> token;   // the ticket's decrypted parameter dictionary
    std::optional<std::string> tokenSource; // its decrypted source text
    std::optional<Account> account;         // the account its session belongs to
    bool ok() const { return code == 0; }
};

// ---- The stand-in ----

class Standin {
public:
    struct Options {
        uint16_t port = 0; // 0 picks a free port
        bool tls = false;
        bool trustTLS = true; // write the TLS root into the device root's anchors
    };

    static std::unique_ptr<Standin> start();
    static std::unique_ptr<Standin> start(Options options);
    ~Standin();
    Standin(const Standin &) = delete;
    Standin &operator=(const Standin &) = delete;

    uint16_t port() const;
    bool isTLS() const;
    // "http://127.0.0.1:<port>" or "https://localhost:<port>", without a trailing "/".
    std::string baseURL() const;
    // What a realm server base in the library's settings names: "127.0.0.1:<port>/ztmob" (no scheme).
    std::string realmServerBase() const;
    testing_http::Server &http();

    // Writes into the current device root (DEVICE_ROOT) the library's setting overrides: the local
    // test endpoint host and port, every realm's server base, the built-in certificates (Production
    // and Other), and the stand-in's test root as trust anchor. Certificates stored by an earlier
    // rotation are forgotten (their keys belonged to another process).
    platform::Status installIntoDeviceRoot() const;
    // The device path of the anchor file installIntoDeviceRoot writes.
    static std::string anchorDevicePath();

    // Accounts by user and realm (a second add with the same pair replaces the first).
    void addAccount(Account account);
    void removeAccount(std::string_view user, std::string_view realm);
    std::vector<Account> accounts() const;
    void addApplication(Application application);
    std::vector<Application> applications() const;

    // The next `times` requests of `endpoint` get `script` (after those scripted before).
    void script(Endpoint endpoint, Script script, size_t times = 1);
    void clearScripts();
    size_t pendingScripts(Endpoint endpoint) const;

    std::vector<SignonRequest> requests() const;
    size_t requestCount() const;
    size_t requestCount(Endpoint endpoint) const;
    // Waits (without moving time) until `n` requests were recorded in all, or of `endpoint`.
    bool waitForRequests(size_t n, platform::Duration timeout = platform::kForever) const;
    bool waitForRequests(Endpoint endpoint, size_t n, platform::Duration timeout = platform::kForever) const;
    void clearRecord();
    // Sees every later exchange, on the server's threads, before its reply leaves (nullptr: none).
    void setCallObserver(SignonCallObserver observer);

    // Checks a service ticket as the validate endpoint does; the portal stand-in uses it. Without
    // the optional parts only the ticket itself and its session are checked.
    TicketCheck verifyTicket(std::string_view ticket) const;
    TicketCheck verifyTicket(std::string_view ticket, int64_t appID, std::string_view appIDKey,
                             std::string_view user) const;
    // Session tokens handed out so far.
    std::vector<std::string> issuedSessions() const;

    // Connections are refused until acceptConnections() (same port).
    void refuseConnections();
    void acceptConnections();
    void stop();

    struct State;

private:
    explicit Standin(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace testing_signon
