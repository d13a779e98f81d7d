// The accounts daemon's authentication contract as its authentication plug-ins meet it: the
// account credential, the keychain that holds it, the clients asking for it, the renewal options
// and results, and the daemon's internal log.
//
// Invariants:
// - A credential is stored and read whole, under service "com.corvane.accounts" and the account's
//   identifier; its secrets never reach a log or a description.
// - Every operation of the contract is optional: the base answers as a plug-in without it (no
//   credential, not verified, no renewal identifiers, renewal failed).
#pragma once

#include <accounts/account.h>
#include <accounts/plugins.h>

#include <foundation/error.h>
#include <foundation/log.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace accounts {

inline constexpr const char *kACCredentialTypeOAuth2 = "oauth2";
inline constexpr const char *kACCredentialTypePassword = "password";

struct ACAccountCredential {
    std::string credentialType;
    std::string oauthToken;
    std::string oauthRefreshToken;
    std::string password;

    static ACAccountCredential oauth2(std::string token, std::string refreshToken);
    // {"type", "token", "refreshToken", "password"}; the whole credential, for the keychain and scripts.
    static std::optional<ACAccountCredential> fromValue(const platform::Value &value);
    platform::Value toValue() const;
    // Names the type and which secrets are present, never their values.
    std::string description() const;
};
using ACAccountCredentialRef = std::shared_ptr<const ACAccountCredential>;

// Option keys of a renewal.
inline constexpr const char *kACRenewCredentialsShouldAvoidUIKey = "ACRenewCredentialsShouldAvoidUIKey";
inline constexpr const char *kACRenewCredentialsReasonStringKey = "ACRenewCredentialsReasonStringKey";

enum ACRenewCredentialsResult {
    kACRenewCredentialsResultRenewed = 0,
    kACRenewCredentialsResultRejected = 1,
    kACRenewCredentialsResultFailed = 2
};

inline constexpr int64_t kACErrorAccountMissingRequiredProperty = 3;
inline constexpr const char *kACDAllAccountsAccessEntitlement = "com.corvane.accounts.all-access";

// A client of the daemon: its bundle identifier, entitlements and localised application name.
struct ACDClient {
    std::string bundleID;
    platform::Value::Dictionary entitlements;
    std::string localizedAppName;

    bool hasEntitlement(const std::string &name) const;       // only a boolean true counts
    static ACDClient fromValue(const platform::Value &value); // {"bundleID", "entitlements", "name"}
    std::string description() const;                          // the bundle identifier
};

// What a store knows for authentication plug-ins: its client and the legacy client tokens by
// account identifier.
struct ACDStoreAuthentication {
    ACDClient client;
    std::map<std::string, std::string> legacyTokens;
};
// The store's (made empty on first use).
ACDStoreAuthentication &ACDAuthenticationOf(ACAccountStore &store);

inline constexpr const char *kACDKeychainService = "com.corvane.accounts";

class ACDKeychainManager {
public:
    // The account's stored credential (none when there is no item). `clientID` empty: the credential
    // for no particular client. A keychain failure fills `error`.
    static ACAccountCredentialRef credentialForAccount(const ACAccount &account, const std::string &clientID,
                                                       platform::Error *error);
    static platform::Status setCredentialForAccount(const ACAccount &account,
                                                    const ACAccountCredential &credential,
                                                    const std::string &clientID = {});
};

// An account as authentication log lines show it: "<type> (<identifier>)", never the user name.
std::string ACDAccountLogDescription(const ACAccount &account);

// The daemon's internal log: the system log with the sender "accountsd".
inline constexpr const char *kACDLogSender = "accountsd";
void ACDLog(platform::log::Level level, const std::string &text);

class ACDAccountAuthenticationPlugin : public virtual ACDPlugin {
public:
    using VerifyCompletion = std::function<void(ACAccountRef, std::optional<platform::Error>)>;
    using RenewCompletion = std::function<void(int result, std::optional<platform::Error>)>;

    ~ACDAccountAuthenticationPlugin() override;
    virtual ACAccountCredentialRef credentialForAccount(const ACAccountRef &account, const ACDClient &client,
                                                        ACAccountStore &store, platform::Error *error);
    virtual void verifyCredentialsForAccount(const ACAccountRef &account, ACAccountStore &store,
                                             const platform::Value &options, VerifyCompletion completion);
    virtual std::vector<std::string> renewalIDsForAccount(const ACAccountRef &account, ACAccountStore &store,
                                                          const platform::Value &options);
    virtual void renewCredentialsForAccount(const ACAccountRef &account, ACAccountStore &store,
                                            const platform::Value &options, RenewCompletion completion);
};

} // namespace accounts
