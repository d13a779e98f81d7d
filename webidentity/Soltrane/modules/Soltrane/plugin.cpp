// KRNSoltrane: the accounts daemon's authentication plug-in for the provider's mail accounts. It
// hands the stored credential to entitled clients, verifies OAuth 2 accounts and renews their
// access token (refresh grant, or the three-step migration of a legacy client token); after a
// failed renewal it marks the account unauthenticated and asks the user, by a system alert,
// whether to open the account's settings.
#include "renewal.h"

#include <accounts/authentication.h>
#include <accounts/plugins.h>

namespace {

using namespace accounts;
using platform::log::Level;

class KRNSoltrane : public ACDAccountAuthenticationPlugin {
public:
    static bool supportsAccountType(const std::string &identifier) {
        return identifier == Soltrane::kGmailAccountTypeIdentifier;
    }

    ACAccountCredentialRef credentialForAccount(const ACAccountRef &account, const ACDClient &client,
                                                ACAccountStore &, platform::Error *error) override {
        if (client.hasEntitlement(kACDAllAccountsAccessEntitlement)) {
            ACDLog(Level::Notice, client.description() +
                                      " is entitled for all-account access. Returning Google credentials.");
            return ACDKeychainManager::credentialForAccount(*account, {}, error);
        }
        ACDLog(Level::Notice, client.description() + " is a non-entitled client. No credential for you.");
        return nullptr;
    }

    void verifyCredentialsForAccount(const ACAccountRef &account, ACAccountStore &, const platform::Value &,
                                     VerifyCompletion completion) override {
        const auto &credential = account->accountCredential;
        if (!account->username.empty() && credential &&
            credential->credentialType == kACCredentialTypeOAuth2 && !credential->oauthToken.empty() &&
            !credential->oauthRefreshToken.empty()) {
            completion(account, std::nullopt);
            return;
        }
        completion(nullptr,
                   platform::Error::make(kACErrorDomain, kACErrorAccountMissingRequiredProperty,
                                         "The account could not be verified because it does not have the "
                                         "necessary credentials."));
    }

    std::vector<std::string> renewalIDsForAccount(const ACAccountRef &account, ACAccountStore &,
                                                  const platform::Value &options) override {
        if (options[kACRenewCredentialsShouldAvoidUIKey].asBool().value_or(false))
            return {account->identifier + ".AvoidUI", account->identifier};
        return {account->identifier};
    }

    void renewCredentialsForAccount(const ACAccountRef &account, ACAccountStore &store,
                                    const platform::Value &options, RenewCompletion completion) override {
        Soltrane::renewCredentials(account, store, options, std::move(completion));
    }
};

ACD_PLUGIN_CLASS(KRNSoltrane);

} // namespace

extern "C" const char *ACDPluginPrincipalClass() { return "KRNSoltrane"; }
