// Renewal: refresh, save, or mark unauthenticated and ask the user.
#include "renewal.h"

namespace Soltrane {

using namespace accounts;
using platform::log::Level;

// Turns the outcome of a token refresh into an answer for the caller. A new credential is put on
// the account and saved before success is reported, so a failed save is answered as a failed
// renewal. When the refresh fails, the authenticated flag is cleared first, and then the answer is
// either given at once or left to the alert. The callback keeps its own copies of the account
// reference, reason and completion but only a reference to the store, so the store must outlive
// the exchange.
void renewCredentials(const ACAccountRef &account, ACAccountStore &store, const platform::Value &options,
                      ACDAccountAuthenticationPlugin::RenewCompletion completion) {
    ACDLog(Level::Debug,
           "Google plugin got renewCredentialsForAccount: " + ACDAccountLogDescription(*account) +
               " options: " + std::to_string(options.isDictionary() ? options.asDictionary()->size() : 0) +
               " keys completion:");
    const bool avoidUI = options[kACRenewCredentialsShouldAvoidUIKey].asBool().value_or(false);
    const std::string reason = options[kACRenewCredentialsReasonStringKey].textOr();
    refreshToken(
        account, store,
        [account, &store, avoidUI, reason, completion](bool success, ACAccountCredentialRef credential) {
            if (success) {
                account->accountCredential = credential;
                account->authenticated = true;
                if (auto saved = store.saveAccount(account); !saved.ok()) {
                    ACDLog(Level::Error,
                           "Saving the Google account with our refreshed token failed with error " +
                               saved.error().localizedDescription());
                    completion(kACRenewCredentialsResultFailed, saved.error());
                    return;
                }
                completion(kACRenewCredentialsResultRenewed, std::nullopt);
                return;
            }
            // Read before the flag is cleared below, because the alert is given the earlier state;
            // read afterwards it would be false for every account.
            const bool wasAuthenticated = account->authenticated;
            auto alert = [account, &store, reason, wasAuthenticated, completion] {
                displayBadCredentialsAlert(account, reason, store, wasAuthenticated, completion);
            };
            // An account that is already unauthenticated is not logged or saved again.
            if (wasAuthenticated) {
                ACDLog(Level::Notice, "Google plugin marking account " + ACDAccountLogDescription(*account) +
                                          " as un-authenticated");
                account->authenticated = false;
                (void)store.saveAccount(account);
            }
            if (avoidUI)
                completion(kACRenewCredentialsResultFailed, std::nullopt);
            else
                alert();
        });
}

} // namespace Soltrane
