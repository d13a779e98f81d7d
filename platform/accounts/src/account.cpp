// Accounts and their descriptions.
#include <accounts/account.h>

#include <foundation/error.h>

namespace accounts {

namespace {

// Turns accounts into dictionaries and back, and keeps them in a store guarded by a mutex.
// fromValue checks a description field by field and stops at the first one of the wrong type, with
// an error that names the field. The cv_ accessors have no fields of their own: they read and
// write the shared cvValues dictionary through cvBool and cvText. The store hands out shared
// pointers, so its mutex covers the list, the record of saves and the failure flag, but not the
// fields of an account.
platform::Error badField(const std::string &name, const char *expected) {
    return platform::Error::make(kACErrorDomain, 2, "account field \"" + name + "\" is not " + expected);
}

// A missing or null field counts as success and leaves out as it was, so the account keeps its
// default. A value of another type is refused, not converted: a username of 5 is an error.
platform::Status readText(const platform::Value &d, const char *key, std::string &out) {
    const platform::Value *v = d.find(key);
    if (!v || v->isNull())
        return {};
    if (!v->isText())
        return badField(key, "text");
    out = *v->asText();
    return {};
}

} // namespace

bool ACAccount::isEnabledForDataclass(const std::string &dataclass) const {
    return enabledDataclasses.count(dataclass) != 0;
}

void ACAccount::setEnabledForDataclass(const std::string &dataclass, bool enabled) {
    if (enabled)
        enabledDataclasses.insert(dataclass);
    else
        enabledDataclasses.erase(dataclass);
}

// A missing key reads as false, so a flag has to be stored explicitly to be on.
bool ACAccount::cvBool(const char *name) const {
    auto it = cvValues.find(name);
    return it != cvValues.end() && it->second.asBool().value_or(false);
}

// An integer is written in decimal, so a personID given as 12345 reads as "12345" and compares
// equal to the same ID given as text. A missing key gives empty text.
std::string ACAccount::cvText(const char *name) const {
    auto it = cvValues.find(name);
    if (it == cvValues.end())
        return {};
    if (it->second.isInteger())
        return std::to_string(*it->second.asInt64());
    return it->second.textOr();
}

std::string ACAccount::cv_personID() const { return cvText("personID"); }
std::string ACAccount::cv_firstName() const { return cvText("firstName"); }
std::string ACAccount::cv_lastName() const { return cvText("lastName"); }
bool ACAccount::cv_isPrimaryAccount() const { return cvBool("isPrimaryAccount"); }
bool ACAccount::cv_isUsingDriftvault() const { return cvBool("isUsingDriftvault"); }
void ACAccount::cv_setUsesDriftvault(bool on) { cvValues["isUsingDriftvault"] = platform::Value(on); }
bool ACAccount::cv_isDriftvaultMigrationComplete() const { return cvBool("isDriftvaultMigrationComplete"); }
void ACAccount::cv_setDriftvaultMigrationComplete(bool on) {
    cvValues["isDriftvaultMigrationComplete"] = platform::Value(on);
}

// No field is required: an empty dictionary gives an account with its defaults. On an error the
// half-filled account is dropped and the caller gets only the error.
platform::Result<ACAccountRef> ACAccount::fromValue(const platform::Value &d) {
    if (!d.isDictionary())
        return platform::Error::make(kACErrorDomain, 2, "an account description is not a dictionary");
    auto account = std::make_shared<ACAccount>();
    PLATFORM_TRY(readText(d, "identifier", account->identifier));
    PLATFORM_TRY(readText(d, "username", account->username));
    PLATFORM_TRY(readText(d, "type", account->accountTypeIdentifier));
    if (const platform::Value *classes = d.find("dataclasses"); classes && !classes->isNull()) {
        if (!classes->isArray())
            return badField("dataclasses", "an array");
        for (const auto &c : *classes->asArray()) {
            if (!c.isText())
                return badField("dataclasses", "an array of text");
            account->enabledDataclasses.insert(*c.asText());
        }
    }
    if (const platform::Value *cv = d.find("cv"); cv && !cv->isNull()) {
        if (!cv->isDictionary())
            return badField("cv", "a dictionary");
        // The entries are taken over without a check of their types, so cvBool and cvText have to
        // cope with what they find.
        account->cvValues = *cv->asDictionary();
    }
    if (const platform::Value *credential = d.find("credential"); credential && !credential->isNull()) {
        if (!credential->isText())
            return badField("credential", "text");
        account->credential = *credential->asText();
    }
    // An explicit null is refused here, while the optional fields above take it as absent.
    if (const platform::Value *authenticated = d.find("authenticated"); authenticated) {
        if (!authenticated->isBoolean())
            return badField("authenticated", "a boolean");
        account->authenticated = *authenticated->asBool();
    }
    return account;
}

// Writes the keys that fromValue reads, so the result can be read back, but the account made from
// it has no credential. The separate accountCredential is left out as well.
platform::Value ACAccount::toValue() const {
    platform::Value::Array classes;
    for (const auto &c : enabledDataclasses)
        classes.emplace_back(c);
    platform::Value out = platform::Value::dictionary({{"identifier", identifier},
                                                       {"username", username},
                                                       {"type", accountTypeIdentifier},
                                                       {"dataclasses", platform::Value(std::move(classes))},
                                                       {"cv", platform::Value(cvValues)},
                                                       {"authenticated", authenticated}});
    // The credential is a secret: it never leaves in a description.
    return out;
}

std::string ACAccount::description() const {
    return accountTypeIdentifier + " " + username + " (" + identifier + ")";
}

// The account must not be null, because the lookups dereference the entries. Unlike saveAccount,
// this does not look for an identifier already held.
void ACAccountStore::addAccount(ACAccountRef account) {
    std::lock_guard lock(mutex_);
    accounts_.push_back(std::move(account));
}

// Returns a copy of the list, so a caller can walk it without the lock. The pointers still lead to
// the stored accounts: a change made through one is seen by the other holders.
std::vector<ACAccountRef> ACAccountStore::accounts() const {
    std::lock_guard lock(mutex_);
    return accounts_;
}

platform::Status ACAccountStore::saveAccount(const ACAccountRef &account) {
    std::lock_guard lock(mutex_);
    // Recorded before the outcome is known, so recordedSaves also shows the attempts that failed.
    // A null account leaves an empty string.
    saves_.push_back(account ? account->identifier : std::string());
    if (savesFail_ || !account)
        return platform::Error::make(kACErrorDomain, 1, "the account could not be saved");
    // An account counts as held when the object or its identifier matches. The list then stays as
    // it is, so repeated saves add no duplicates.
    for (const auto &held : accounts_)
        if (held == account || held->identifier == account->identifier)
            return {};
    accounts_.push_back(account);
    return {};
}

void ACAccountStore::setSavesFail(bool fail) {
    std::lock_guard lock(mutex_);
    savesFail_ = fail;
}

std::vector<std::string> ACAccountStore::recordedSaves() const {
    std::lock_guard lock(mutex_);
    return saves_;
}

// A flagged account wins wherever it stands; the first of the type is only the fallback. With A
// unflagged and then B flagged the result is B; with both unflagged it is A; with no account of
// the type it is null.
ACAccountRef ACAccountStore::cv_primaryCorvaneAccount() const {
    std::lock_guard lock(mutex_);
    ACAccountRef first;
    for (const auto &a : accounts_) {
        if (a->accountTypeIdentifier != ACAccountTypeIdentifierCorvaneAccount)
            continue;
        if (a->cv_isPrimaryAccount())
            return a;
        if (!first)
            first = a;
    }
    return first;
}

// IDs are compared as text, after cvText has turned numbers into decimal. The first match in order
// of insertion wins, and null means none.
ACAccountRef ACAccountStore::cv_corvaneAccountWithPersonID(const std::string &personID) const {
    std::lock_guard lock(mutex_);
    for (const auto &a : accounts_)
        if (a->accountTypeIdentifier == ACAccountTypeIdentifierCorvaneAccount && a->cv_personID() == personID)
            return a;
    return nullptr;
}

// Type 3 reads "destructive 3" when destructive and "3" otherwise.
std::string ACDataclassAction::description() const {
    return isDestructive ? "destructive " + std::to_string(type) : std::to_string(type);
}

} // namespace accounts
