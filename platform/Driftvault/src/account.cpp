// The logged-in account, read from and written to the account scenario.
#include <Driftvault/account.h>

#include <Driftvault/record.h>

#include "scenario.h"

#include <foundation/clock.h>

#include <mutex>

namespace Driftvault {

namespace {

// Login and logout of one process read, change and write the scenario one at a time.
std::mutex &accountMutex() {
    // The mutex is allocated once and never deleted, so it stays usable for calls made while the
    // process tears down its statics.
    static auto *shared = new std::mutex;
    return *shared;
}

// A missing, non-numeric, zero or negative delay means no wait. changeLogin calls this with
// accountMutex held, so other logins, logouts and current-account lookups wait the delay out too.
void waitScenarioDelay(const platform::Value &scenario, const char *key) {
    if (auto delay = scenario[key].asDouble(); delay && *delay > 0)
        platform::Clock::sleepFor(platform::seconds(*delay));
}

void setError(std::optional<platform::Error> *out, std::optional<platform::Error> error) {
    if (out)
        *out = std::move(error);
}

} // namespace

std::shared_ptr<DVTAccount>
DVTAccount::currentLoggedInAccountWithError(std::optional<platform::Error> *error) {
    std::lock_guard lock(accountMutex());
    platform::Value scenario = detail::readScenario(kAccountScenarioPath);
    if (auto failure = detail::scenarioError(scenario.find("currentAccountError"))) {
        setError(error, failure);
        return nullptr;
    }
    // The error is cleared before the ID is checked, so a null result without an error means that
    // nobody is logged in.
    setError(error, std::nullopt);
    const platform::Value *id = scenario.find("loggedInAccountID");
    if (!id || !id->isText() || id->asText()->empty())
        return nullptr;
    return initWithAccountID(*id->asText());
}

// Login and logout: wait the scenario's delay, fail with its error (changing nothing) or change the
// logged-in account and write the scenario back.
bool DVTAccount::changeLogin(bool in, std::optional<platform::Error> *error) {
    const std::string verb = in ? "login" : "logout";
    std::lock_guard lock(accountMutex());
    platform::Value scenario = detail::readScenario(kAccountScenarioPath);
    waitScenarioDelay(scenario, (verb + "Delay").c_str());
    // This returns before the scenario is touched, so a failed login of "8" while "7" is logged in
    // leaves "7" in place.
    if (auto failure = detail::scenarioError(scenario.find(verb + "Error"))) {
        DVTRecord(verb + " " + accountID_ + " failed");
        setError(error, failure);
        return false;
    }
    if (in)
        scenario.set("loggedInAccountID", accountID_);
    else
        scenario.erase("loggedInAccountID");
    detail::writeScenario(kAccountScenarioPath, scenario);
    // The entry is recorded with accountMutex still held, which keeps the record in the order of
    // the writes. A record observer must therefore not call back into login, logout or the
    // current-account lookup, as the mutex is not recursive.
    DVTRecord(verb + " " + accountID_);
    setError(error, std::nullopt);
    return true;
}

bool DVTAccount::loginWithError(std::optional<platform::Error> *error) { return changeLogin(true, error); }

bool DVTAccount::logoutWithError(std::optional<platform::Error> *error) { return changeLogin(false, error); }

// No value means that the pending state is unreadable, while an empty list means that nothing is
// pending. Items that are not text are skipped, so ["a", 3] gives {"a"}.
std::optional<std::vector<std::string>> DVTAccount::containerWithPendingChanges() const {
    platform::Value scenario = detail::readScenario(kAccountScenarioPath);
    if (scenario["pendingUnreadable"].asBool().value_or(false))
        return std::nullopt;
    std::vector<std::string> out;
    if (const auto *list = scenario["pendingContainers"].asArray())
        for (const auto &item : *list)
            if (item.isText())
                out.push_back(*item.asText());
    return out;
}

} // namespace Driftvault
