// The account categories of the cloud-documents plug-ins: the vocabulary of their decisions over the
// accounts framework's records and the maker's `cv_` values.
#pragma once

#include <accounts/account.h>

#include <string>

namespace Pennrose {

accounts::ACAccountRef dvt_primaryCorvaneAccount(const accounts::ACAccountStore &store);
accounts::ACAccountRef dvt_corvaneAccountWithPersonID(const accounts::ACAccountStore &store,
                                                      const std::string &personID);

// Each answers NO (or empty) for an absent account.
std::string dvt_dsid(const accounts::ACAccountRef &account);
bool dvt_isEnabledForDriftvault(const accounts::ACAccountRef &account);
bool dvt_isEnabledForUbiquity(const accounts::ACAccountRef &account);
std::string dvt_firstName(const accounts::ACAccountRef &account);
std::string dvt_lastName(const accounts::ACAccountRef &account);
bool dvt_isPrimaryAccount(const accounts::ACAccountRef &account);
bool dvt_isSkelbraAccount(const accounts::ACAccountRef &account);
bool dvt_isDriftvaultMigrationComplete(const accounts::ACAccountRef &account);
bool dvt_isUsingDriftvault(const accounts::ACAccountRef &account);
void dvt_setDriftvaultMigrationComplete(const accounts::ACAccountRef &account, bool on);
void dvt_setUsesDriftvault(const accounts::ACAccountRef &account, bool on);

} // namespace Pennrose
