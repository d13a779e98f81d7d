// The account categories.
#include "account_additions.h"

namespace Pennrose {

using accounts::ACAccountRef;

// Thin forwarding over account records and the account store, with a null check in front of each
// access to an account, so callers may pass a reference that refers to nothing. The two enabled
// predicates divide a single dataclass switch by the driftvault flag, which is how the plug-in
// tells which service holds an account's documents.
ACAccountRef dvt_primaryCorvaneAccount(const accounts::ACAccountStore &store) {
    return store.cv_primaryCorvaneAccount();
}

ACAccountRef dvt_corvaneAccountWithPersonID(const accounts::ACAccountStore &store,
                                            const std::string &personID) {
    return store.cv_corvaneAccountWithPersonID(personID);
}

std::string dvt_dsid(const ACAccountRef &a) { return a ? a->cv_personID() : std::string(); }

// With the dataclass off this is false even when the driftvault flag is set; the flag chooses a
// service but doesn't switch documents on.
bool dvt_isEnabledForDriftvault(const ACAccountRef &a) {
    return a && a->isEnabledForDataclass(accounts::kAccountDataclassUbiquity) && a->cv_isUsingDriftvault();
}

bool dvt_isEnabledForUbiquity(const ACAccountRef &a) {
    return a && a->isEnabledForDataclass(accounts::kAccountDataclassUbiquity) && !a->cv_isUsingDriftvault();
}

std::string dvt_firstName(const ACAccountRef &a) { return a ? a->cv_firstName() : std::string(); }
std::string dvt_lastName(const ACAccountRef &a) { return a ? a->cv_lastName() : std::string(); }
bool dvt_isPrimaryAccount(const ACAccountRef &a) { return a && a->cv_isPrimaryAccount(); }

bool dvt_isSkelbraAccount(const ACAccountRef &a) {
    return a && a->accountTypeIdentifier == accounts::ACAccountTypeIdentifierCorvaneAccount;
}

bool dvt_isDriftvaultMigrationComplete(const ACAccountRef &a) {
    return a && a->cv_isDriftvaultMigrationComplete();
}
bool dvt_isUsingDriftvault(const ACAccountRef &a) { return a && a->cv_isUsingDriftvault(); }

// A null account makes this a silent no-op, so the caller gets no sign that nothing was stored.
void dvt_setDriftvaultMigrationComplete(const ACAccountRef &a, bool on) {
    if (a)
        a->cv_setDriftvaultMigrationComplete(on);
}

void dvt_setUsesDriftvault(const ACAccountRef &a, bool on) {
    if (a)
        a->cv_setUsesDriftvault(on);
}

} // namespace Pennrose
