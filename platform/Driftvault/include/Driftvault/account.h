// The cloud-documents account of this device: who is logged in, logging in and out, and the
// containers whose changes are not uploaded yet. The account's state is the scenario file
// "/var/db/driftvault/account.plist" of the device root, read at each call, so that a test or a
// stand-in steers every process alike:
//   "loggedInAccountID"   text: the logged-in account's DSID (absent: nobody)
//   "currentAccountError" error dictionary: asking for the current account fails with it
//   "loginError", "logoutError" error dictionaries: the call fails with it (state unchanged)
//   "loginDelay", "logoutDelay" seconds on the platform clock before the call answers
//   "pendingContainers"   array of container identifiers (absent: none)
//   "pendingUnreadable"   true: the pending list cannot be read (nil)
// An error dictionary is {"domain", "code", "description"}.
//
// Invariants: login and logout block their caller (as the framework's calls do) and write the new
// state back atomically; each is recorded (Driftvault/record.h); a failed call changes nothing.
#pragma once

#include <foundation/error.h>
#include <foundation/result.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Driftvault {

inline constexpr const char *kAccountScenarioPath = "/var/db/driftvault/account.plist";
inline constexpr const char *kDriftvaultErrorDomain = "DVTErrorDomain";

class DVTAccount {
public:
    explicit DVTAccount(std::string accountID) : accountID_(std::move(accountID)) {}
    static std::shared_ptr<DVTAccount> initWithAccountID(std::string accountID) {
        return std::make_shared<DVTAccount>(std::move(accountID));
    }

    const std::string &accountID() const { return accountID_; }

    // Nothing and no error when nobody is logged in.
    static std::shared_ptr<DVTAccount> currentLoggedInAccountWithError(std::optional<platform::Error> *error);
    bool loginWithError(std::optional<platform::Error> *error);
    bool logoutWithError(std::optional<platform::Error> *error);
    // Nothing when the list cannot be read.
    std::optional<std::vector<std::string>> containerWithPendingChanges() const;

private:
    bool changeLogin(bool in, std::optional<platform::Error> *error);
    std::string accountID_;
};

} // namespace Driftvault
