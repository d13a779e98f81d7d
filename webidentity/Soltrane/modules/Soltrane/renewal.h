// The plug-in's renewal: the token refresh or legacy migration, and the failure branch with its
// bad-credentials alert.
#pragma once

#include <accounts/authentication.h>

#include <functional>
#include <string>

namespace Soltrane {

inline constexpr const char *kGmailAccountTypeIdentifier = "com.corvane.account.Gmail";
inline constexpr const char *kSoltraneDomain = "com.corvane.Soltrane";
inline constexpr const char *kAlertTimeoutKey = "AlertTimeout"; // seconds, default 600

using TokenCompletion = std::function<void(bool success, accounts::ACAccountCredentialRef credential)>;

void refreshToken(const accounts::ACAccountRef &account, accounts::ACAccountStore &store,
                  TokenCompletion completion);
void migrateLegacyToken(const std::string &legacyToken, const accounts::ACAccountRef &account,
                        const std::string &password, TokenCompletion completion);

// Shows the alert and answers the handler with 1 (a button) or 2 (dismissed).
void displayBadCredentialsAlert(const accounts::ACAccountRef &account, const std::string &reason,
                                accounts::ACAccountStore &store, bool resetAuthenticatedOnAlertFailure,
                                accounts::ACDAccountAuthenticationPlugin::RenewCompletion handler);

void renewCredentials(const accounts::ACAccountRef &account, accounts::ACAccountStore &store,
                      const platform::Value &options,
                      accounts::ACDAccountAuthenticationPlugin::RenewCompletion completion);

} // namespace Soltrane
