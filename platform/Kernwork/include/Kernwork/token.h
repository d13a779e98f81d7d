// The provider's client settings and token exchanges: form-encoded POSTs answered in JSON.
//
// Invariants:
// - Settings come only from "/Library/Kernwork/Client.plist"; there is no built-in client secret.
// - An answer is read up to 1 MiB; a body that is not a JSON object, a cut answer or a network error
//   is a failed response; no token, password or secret reaches the log.
#pragma once

#include <net/url_request.h>
#include <net/url_session.h>

#include <foundation/error.h>
#include <foundation/log.h>

#include <functional>
#include <optional>
#include <string>

namespace Kernwork {

inline constexpr const char *kKRNClientSettingsPath = "/Library/Kernwork/Client.plist";

struct KRNGoogleClient {
    std::string clientID;
    std::string clientSecret;
    std::string redirectURI;
    std::string scope;
    std::string authorizationURL;
    std::string tokenURL;
    std::string legacyLoginURL;
    std::string authTokenURL;

    // Keys "ClientID", "ClientSecret", "RedirectURI", "Scope", "AuthorizationURL", "TokenURL",
    // "LegacyLoginURL", "AuthTokenURL"; none without a client identifier and secret.
    static std::optional<KRNGoogleClient> load();
};

// The levelled log of the framework (system log, sender "Kernwork").
void KRNLog(platform::log::Level level, const std::string &text);

inline constexpr size_t kKRNMaxAnswerBytes = 1 << 20;

struct KRNTokenResponse {
    int statusCode = 0;
    std::optional<platform::Error> error; // network, size or parse failure
    std::string token;                    // "access_token"
    std::string refreshToken;             // "refresh_token"
    std::string code;                     // "code"
    std::string errorText;                // "error"
    std::string username;                 // "username" (the signed-in account, from the code grant)
    std::string youTubeUsername;          // "youtube_username"

    static KRNTokenResponse parse(const platform::Data &body, int statusCode,
                                  const std::optional<platform::Error> &error);
    bool succeeded() const { return !error && statusCode == 200; }
    // "<status>" and "<error>" for the log lines ("token refresh got status %@ error %@").
    std::string statusText() const;
    std::string errorDescription() const;
};

// The requests. Each is a POST of form fields to the client's endpoint.
platform::net::URLRequest KRNRefreshGrantRequest(const KRNGoogleClient &client,
                                                 const std::string &refreshToken);
platform::net::URLRequest KRNLegacyTokenExchangeRequest(const KRNGoogleClient &client,
                                                        const std::string &legacyToken,
                                                        const std::string &username,
                                                        const std::string &password);
platform::net::URLRequest KRNAuthTokenExchangeRequest(const KRNGoogleClient &client,
                                                      const std::string &authToken);
platform::net::URLRequest KRNAuthCodeExchangeRequest(const KRNGoogleClient &client, const std::string &code);

// Sends one request on `session` and hands its parsed answer to `completion` (once).
void KRNSendTokenRequest(const platform::net::URLSessionRef &session, platform::net::URLRequest request,
                         std::function<void(const KRNTokenResponse &)> completion);

} // namespace Kernwork
