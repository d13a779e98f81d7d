// DVTPennrosePlugin: keeps the cloud-documents login in step with the maker's cloud account.
#include "account_additions.h"

#include <accounts/plugins.h>

#include <Driftvault/account.h>
#include <Driftvault/daemon_connection.h>
#include <Driftvault/log.h>
#include <Driftvault/migration.h>
#include <ubiquity/ubiquity.h>

#include <foundation/format.h>

#include <mutex>

namespace {

// Compares an account before and after a change and turns the difference into service actions. A
// notification passes the account type filter, is reduced to four enabled flags, and then runs the
// ubiquity step, the driftvault step and, for a deletion, the removal of the migration status. The
// change type only selects a log line and that removal; the service steps depend on the flags
// alone. Failures are logged and don't stop the later steps.
constexpr const char *kFacility = "com.corvane.driftvault.account.plugin";

void log(int level, const std::string &text) { Driftvault::DVTLog(kFacility, level, text); }

// The older service's stop function, looked up once for the life of the process.
ubiquity::StopFunction stopFunction() {
    // A failed lookup is kept as well: a null result stays null for the process, so callers must
    // test it before calling.
    static const ubiquity::StopFunction function = ubiquity::lookUpStopFunction();
    return function;
}

// The per-process word the simulated-crash report is given.
uint32_t crashFlags = 0;

std::string accountText(const accounts::ACAccountRef &account) {
    return account ? account->description() : std::string("(null)");
}

class DVTPennrosePlugin : public accounts::ACDPennrosePlugin {
public:
    bool accountWillChange(const accounts::ACAccountRef &, int, accounts::ACAccountStore &,
                           const accounts::ACAccountRef &) override {
        return false;
    }

    void accountDidChange(const accounts::ACAccountRef &account, int type, accounts::ACAccountStore &,
                          const accounts::ACAccountRef &old) override {
        using namespace Pennrose;
        // A deletion can arrive with no new account, so the old one then supplies the type check
        // and the log text.
        const accounts::ACAccountRef &subject = account ? account : old;
        if (!dvt_isSkelbraAccount(subject)) {
            log(7, "Ignoring notification for non Skelbra account (" + accountText(subject) + ")");
            return;
        }
        // The section object lives until the method returns, so the lines logged below fall inside
        // it.
        Driftvault::DVTLogSection section(kFacility, "plugin notification about " + accountText(subject));
        // A missing account counts as disabled, which lets additions and deletions use the same
        // comparison as modifications: a null old account and a driftvault one now give false ->
        // true, hence a login.
        const bool oldDocs = dvt_isEnabledForDriftvault(old), newDocs = dvt_isEnabledForDriftvault(account);
        const bool oldUbiq = dvt_isEnabledForUbiquity(old), newUbiq = dvt_isEnabledForUbiquity(account);

        // A violation is logged and reported, then handling carries on with the flags as they are.
        if (newDocs && newUbiq) {
            log(2, "Assertion failed: !(isEnabledForUbiquity && isEnabledForDriftvault)");
            Driftvault::DVTSimulateCrash("!(isEnabledForUbiquity && isEnabledForDriftvault)", &crashFlags);
        }
        // Written whenever the new account has driftvault on, even if nothing changed, and before
        // the login below, so a failed login still leaves the status recorded.
        if (newDocs)
            Driftvault::DVTSetMigrationStatusForDSIDAndShouldNotify(dvt_dsid(account), 2, false);

        // Only noted here; the removal itself waits until the logout below has been tried.
        bool deleteMigrationDefault = false;
        using Driftvault::DVTEnabledText;
        switch (type) {
        case accounts::kACAccountChangeAdded:
            log(6, std::string("account added (driftvault: ") + DVTEnabledText(newDocs) +
                       ", ubiquity: " + DVTEnabledText(newUbiq) + ")");
            break;
        case accounts::kACAccountChangeModified:
            log(6, std::string("account modified (driftvault: ") + DVTEnabledText(oldDocs) + " -> " +
                       DVTEnabledText(newDocs) + ", ubiquity: " + DVTEnabledText(oldUbiq) + " -> " +
                       DVTEnabledText(newUbiq) + ")");
            break;
        case accounts::kACAccountChangeDeleted:
            log(6, std::string("account deleted (driftvault: ") + DVTEnabledText(oldDocs) +
                       ", ubiquity: " + DVTEnabledText(oldUbiq) + ")");
            deleteMigrationDefault = true;
            break;
        case accounts::kACAccountChangeSaveFailed:
            log(7, "account save failed: ignoring");
            break;
        default:
            break;
        }

        // Only the switch to enabled has work here. Going from ubiquity to driftvault makes
        // oldUbiq true and newUbiq false, so neither branch runs and stopping ubiquity is left to
        // the driftvault step.
        if (oldUbiq == newUbiq) {
            log(7, "ubiquity status didn't change");
        } else if (newUbiq) {
            const std::string name = Driftvault::DVTNotifyNameForAccountDidStartUsingUbiquityNotification();
            log(5, "account is now ubiquity enabled, exiting all clients, posting " + name);
            {
                Driftvault::DVTLogSection skarve(kFacility, "skarveing apps");
                // The reply handler only logs, so the notification below is posted whatever the
                // outcome of this request.
                Driftvault::DVTDaemonConnection::secondaryConnection().skarveDriftvaultAppsWithReply(
                    [](const std::optional<platform::Error> &error) {
                        if (error)
                            log(3, "can't skarve apps: " + error->description());
                        else
                            log(7, "skarve completed");
                    });
            }
            Driftvault::DVTPostNotification(name);
        }

        if (oldDocs == newDocs) {
            log(7, "driftvault status didn't change");
        } else if (newDocs) {
            auto docs = Driftvault::DVTAccount::initWithAccountID(dvt_dsid(account));
            log(7, "stopping ubiquity");
            // Ubiquity is stopped before the login starts. A missing stop function costs an error
            // line, but the login still goes ahead.
            if (auto stop = stopFunction())
                stop();
            else
                log(3, "can't stop ubiquity: its stop function is missing");
            log(6, "Initiating login");
            std::optional<platform::Error> error;
            // The call can fail without filling in the error, hence the "(null)" fallback.
            if (!docs->loginWithError(&error))
                log(3, "log in error: " + (error ? error->description() : std::string("(null)")));
        } else {
            std::optional<platform::Error> error;
            // Three outcomes are told apart: an account to log out, no account with an error, and
            // no account without one. The last is an ordinary state and is logged at level 7
            // instead of 3.
            auto current = Driftvault::DVTAccount::currentLoggedInAccountWithError(&error);
            if (current) {
                log(6, "Initiating logout");
                std::optional<platform::Error> logoutError;
                if (!current->logoutWithError(&logoutError))
                    log(3, "log out error: " +
                               (logoutError ? logoutError->description() : std::string("(null)")));
            } else if (error) {
                log(3, "already logged out: " + error->description());
            } else {
                log(7, "already logged out");
            }
        }

        // The ID is taken from the old account because a deletion may bring no new one.
        if (deleteMigrationDefault) {
            Driftvault::DVTLogSection remove(kFacility, "deleting migration default");
            Driftvault::DVTUnsetMigrationStatusForDSIDInPref(dvt_dsid(old));
        }
    }
};

ACD_PLUGIN_CLASS(DVTPennrosePlugin);

} // namespace

// C linkage and default visibility keep this symbol findable by its plain name; the string must
// stay equal to the name of the class registered above.
extern "C" __attribute__((visibility("default"))) const char *ACDPluginPrincipalClass() {
    return "DVTPennrosePlugin";
}
