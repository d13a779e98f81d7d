// The local identity provider the web-identity programs sign in and renew against: the maker's
// authentication proxy (TLS with a leaf the variant describes; its first answer sends the browser
// to the provider's page) and the provider's token endpoints (a script per exchange), every request
// recorded with its form.
//
// Invariants:
// - Everything listens on 127.0.0.1 only; both servers' CAs are installed as anchors of the root,
//   the untrusted variant's leaf is signed by another CA.
// - The stand-in writes into the root what the programs need to find it: the extension's proxy
//   setting ("AuthProxyHost" of "com.corvane.Quintary"), the client settings
//   ("/Library/Kernwork/Client.plist") and its endpoints (kEndpointsPath).
// - Delays end on the platform clock; nothing sleeps for real.
#pragma once

#include <testing/http/server.h>

#include <foundation/result.h>
#include <foundation/value.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_identity {

inline constexpr const char *kEndpointsPath = "/var/run/identity-standin/endpoints.plist";
inline constexpr const char *kRecordPath = "/var/run/identity-standin/requests.jsonl";
inline constexpr const char *kAuthorityPath = "/accounts.identity.test/o/oauth2/auth";
// What the provider's code exchange hands out.
inline constexpr const char *kSignInCode = "sign-in-code-1";
inline constexpr const char *kIssuedAccessToken = "ya29.issued-access-token";
inline constexpr const char *kIssuedRefreshToken = "1//issued-refresh-token";
inline constexpr const char *kClientSecret = "standin-client-secret";

enum class ProxyVariant {
    EV,
    WrongOrganization,
    NoEVPolicy,
    UntrustedChain,
    BasicChallenge,
    NoRedirect,
    Refused
};
// The token endpoint's answer to one exchange.
enum class Answer { Token, OkWithoutToken, ClientError, ServerError, MalformedJSON, DropMidBody, Delay };
// Exchanges: "refresh" (refresh grant), "legacy" (1), "authtoken" (2), "code" (authorisation code
// grant: the third legacy exchange and the sign-in's).
inline const std::vector<std::string> kExchanges{"refresh", "legacy", "authtoken", "code"};

struct Options {
    ProxyVariant proxy = ProxyVariant::EV;
    std::map<std::string, Answer> answers; // by exchange; Token when not named
    double delaySeconds = 30;              // of Answer::Delay, on the platform clock
    std::string username = "ada@example.org";
    std::string youTubeUsername; // in the code grant's answer when set
};

// "--proxy ev|wrong-organization|no-ev|untrusted|basic-challenge|no-redirect|refused",
// "--answer <exchange>=token|no-token|4xx|5xx|malformed|drop|delay", "--delay <seconds>",
// "--username <name>", "--youtube-username <name>".
platform::Result<Options> parseArguments(const std::vector<std::string> &arguments);

struct Endpoints {
    std::string proxyHost;    // "localhost:<port>"
    std::string providerPage; // where the proxy's first answer sends the browser
    std::string redirectURI;  // the client's redirect URI
    std::string code;         // the code the provider's page puts on the redirect
    std::string tokenURL;
    static platform::Result<Endpoints> read(); // from kEndpointsPath of the current root
};

class Standin {
public:
    static platform::Result<std::unique_ptr<Standin>> start(Options options);
    ~Standin();
    const Endpoints &endpoints() const { return endpoints_; }
    // Requests so far: {"method", "path", "form": {field: value}}.
    std::vector<platform::Value> requests() const;

private:
    Standin() = default;
    void record(const testing_http::RecordedRequest &request);
    Options options_;
    Endpoints endpoints_;
    std::unique_ptr<testing_http::Server> provider_;
    std::unique_ptr<testing_http::Server> proxy_;
    mutable std::mutex mutex_;
    std::vector<platform::Value> requests_;
};

// The form fields of a form-encoded body.
std::map<std::string, std::string> formFields(const std::string &body);
// The record the program keeps in the root (kRecordPath), one request per line.
std::vector<platform::Value> readRecord();

} // namespace testing_identity
