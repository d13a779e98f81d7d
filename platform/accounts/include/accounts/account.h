// Accounts of the accounts daemon as its plug-ins see them: an account (identifier, user name,
// type, enabled dataclasses, the maker's `cv_` values, credential, authenticated), the store that
// holds and saves them, dataclass actions and the constants plug-ins compare against.
//
// Invariants:
// - An account read from a description (`ACAccount::fromValue`) is refused whole when a field has
//   the wrong kind; absent fields take their defaults.
// - A store's saves succeed or fail as its owner set, and every save is recorded in order.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace accounts {

struct ACAccountCredential;    // authentication.h
struct ACDStoreAuthentication; // authentication.h

inline constexpr const char *kAccountDataclassUbiquity = "com.corvane.Dataclass.Ubiquity";
inline constexpr const char *ACAccountTypeIdentifierCorvaneAccount = "com.corvane.account.CorvaneAccount";

class ACAccount {
public:
    std::string identifier;
    std::string username;
    std::string accountTypeIdentifier;
    std::set<std::string> enabledDataclasses;
    platform::Value::Dictionary cvValues; // the maker's account properties, by name without "cv_"
    std::optional<std::string> credential;
    bool authenticated = false;
    std::shared_ptr<const ACAccountCredential> accountCredential; // authentication plug-ins' credential

    bool isEnabledForDataclass(const std::string &dataclass) const;
    void setEnabledForDataclass(const std::string &dataclass, bool enabled);

    std::string cv_personID() const;
    std::string cv_firstName() const;
    std::string cv_lastName() const;
    bool cv_isPrimaryAccount() const;
    bool cv_isUsingDriftvault() const;
    void cv_setUsesDriftvault(bool on);
    bool cv_isDriftvaultMigrationComplete() const;
    void cv_setDriftvaultMigrationComplete(bool on);

    // {"identifier", "username", "type", "dataclasses": [..], "cv": {..}, "credential",
    // "authenticated"}.
    static platform::Result<std::shared_ptr<ACAccount>> fromValue(const platform::Value &description);
    platform::Value toValue() const;
    // "<type> <username> (<identifier>)", as log lines show an account.
    std::string description() const;

private:
    bool cvBool(const char *name) const;
    std::string cvText(const char *name) const;
};
using ACAccountRef = std::shared_ptr<ACAccount>;

class ACAccountStore {
public:
    void addAccount(ACAccountRef account);
    std::vector<ACAccountRef> accounts() const;
    // Every save is recorded; it fails (accounts error 1) while saves are set to fail.
    platform::Status saveAccount(const ACAccountRef &account);
    void setSavesFail(bool fail);
    std::vector<std::string> recordedSaves() const; // identifiers, in order

    // The first maker's account marked primary, else the first maker's account.
    ACAccountRef cv_primaryCorvaneAccount() const;
    ACAccountRef cv_corvaneAccountWithPersonID(const std::string &personID) const;

    // The client the store serves and its legacy tokens, for authentication plug-ins.
    std::shared_ptr<ACDStoreAuthentication> authentication;

private:
    mutable std::mutex mutex_;
    std::vector<ACAccountRef> accounts_;
    std::vector<std::string> saves_;
    bool savesFail_ = false;
};

inline constexpr const char *kACErrorDomain = "com.corvane.accounts";

struct ACDataclassAction {
    int type = 0;
    bool isDestructive = false;
    static ACDataclassAction actionWithType(int type) { return {type, false}; }
    static ACDataclassAction destructiveActionWithType(int type) { return {type, true}; }
    bool operator==(const ACDataclassAction &) const = default;
    // "1", "destructive 8".
    std::string description() const;
};

} // namespace accounts
