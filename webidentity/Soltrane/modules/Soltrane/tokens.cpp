// The token refresh and the three-step legacy migration, each on its own ephemeral session.
#include "renewal.h"

#include <Kernwork/token.h>

#include <mutex>

namespace Soltrane {

using namespace accounts;
using Kernwork::KRNTokenResponse;
using platform::log::Level;

namespace {

// Trades what is held for an account for a fresh OAuth 2 credential and hands it to a completion.
// A refresh token in the keychain takes precedence; without one, a legacy token and the account's
// password go through three exchanges, each using the value the previous one returned. Both paths
// need the client settings before they open a session, and failure is reported as false with a
// null credential.
std::optional<Kernwork::KRNGoogleClient> clientSettings() {
    auto client = Kernwork::KRNGoogleClient::load();
    if (!client) {
        // The flag is static, so the message is logged once per process however many renewals find
        // no settings, although load() is called each time.
        static std::once_flag logged;
        std::call_once(logged, [] {
            ACDLog(Level::Error, "No client identifier and secret configured; token exchanges are refused.");
        });
    }
    return client;
}

platform::net::URLSessionRef ephemeralSession() {
    return platform::net::URLSession::sessionWithConfiguration(
        platform::net::URLSessionConfiguration::ephemeralSessionConfiguration());
}

void logExchange(const char *what, const KRNTokenResponse &response) {
    ACDLog(Level::Debug, std::string(what) + " got status " + response.statusText() + " error " +
                             response.errorDescription());
}

ACAccountCredentialRef oauth2Credential(std::string token, std::string refreshToken) {
    return std::make_shared<const ACAccountCredential>(
        ACAccountCredential::oauth2(std::move(token), std::move(refreshToken)));
}

} // namespace

void refreshToken(const ACAccountRef &account, ACAccountStore &store, TokenCompletion completion) {
    platform::Error error;
    auto stored = ACDKeychainManager::credentialForAccount(*account, {}, &error);
    // No stored credential and a stored one without a refresh token both lead on to the legacy
    // path.
    if (stored && !stored->oauthRefreshToken.empty()) {
        ACDLog(Level::Debug, "refreshing access token");
        auto client = clientSettings();
        if (!client) {
            completion(false, nullptr);
            return;
        }
        auto session = ephemeralSession();
        Kernwork::KRNSendTokenRequest(
            session, Kernwork::KRNRefreshGrantRequest(*client, stored->oauthRefreshToken),
            [session, stored, completion](const KRNTokenResponse &response) {
                logExchange("token refresh", response);
                session->finishTasksAndInvalidate();
                // A succeeded response can still lack a token, so both are checked. The stored
                // refresh token is carried into the new credential, since one in the response is
                // not read here.
                if (response.succeeded() && !response.token.empty())
                    completion(true, oauth2Credential(response.token, stored->oauthRefreshToken));
                else
                    completion(false, nullptr);
            });
        return;
    }
    const auto &tokens = ACDAuthenticationOf(store).legacyTokens;
    const auto legacy = tokens.find(account->identifier);
    const std::string password =
        account->accountCredential ? account->accountCredential->password : std::string();
    // The end() test must come first, because the next one dereferences the iterator.
    if (legacy == tokens.end() || legacy->second.empty() || password.empty()) {
        completion(false, nullptr);
        return;
    }
    migrateLegacyToken(legacy->second, account, password, std::move(completion));
}

// Each exchange starts inside the callback of the one before: the legacy token and password yield
// a token, that token yields a code, and the code yields the credential. The password is sent in
// the first request only.
void migrateLegacyToken(const std::string &legacyToken, const ACAccountRef &account,
                        const std::string &password, TokenCompletion completion) {
    auto client = clientSettings();
    if (!client) {
        completion(false, nullptr);
        return;
    }
    auto session = ephemeralSession();
    // Once the session exists, every outcome leaves through here, so the session is invalidated
    // before the completion runs. An early return that skipped it would leave the caller without
    // an answer.
    auto finish = [session, completion](bool success, ACAccountCredentialRef credential) {
        session->finishTasksAndInvalidate();
        completion(success, std::move(credential));
    };
    Kernwork::KRNSendTokenRequest(
        session, Kernwork::KRNLegacyTokenExchangeRequest(*client, legacyToken, account->username, password),
        [session, client, finish](const KRNTokenResponse &first) {
            logExchange("legacy token exchange", first);
            if (!first.succeeded() || first.token.empty())
                return finish(false, nullptr);
            Kernwork::KRNSendTokenRequest(
                session, Kernwork::KRNAuthTokenExchangeRequest(*client, first.token),
                [session, client, finish](const KRNTokenResponse &second) {
                    logExchange("auth token exchange", second);
                    if (!second.succeeded() || second.code.empty())
                        return finish(false, nullptr);
                    Kernwork::KRNSendTokenRequest(
                        session, Kernwork::KRNAuthCodeExchangeRequest(*client, second.code),
                        [finish](const KRNTokenResponse &third) {
                            logExchange("auth code exchange", third);
                            // A credential is replaced only by a complete one.
                            if (!third.succeeded() || third.token.empty() || third.refreshToken.empty())
                                return finish(false, nullptr);
                            finish(true, oauth2Credential(third.token, third.refreshToken));
                        });
                });
        });
}

} // namespace Soltrane
