// Playing the authentication contract's calls of a script.
#include "auth_script.h"

#include <accounts/authentication.h>

#include <foundation/clock.h>

#include <condition_variable>
#include <mutex>

namespace accounts {

namespace {

// Plays the authentication operations of a script against a plug-in. ACDPrepareAuthentication
// first fills the store's context, its accounts' credentials and the keychain;
// ACDPlayAuthenticationCall then takes one call at a time, finds its account in the store, calls
// the plug-in and prints the outcome through out. A renewal may complete on another thread, so it
// is the one call that is waited for. Secrets pass through secretText, which gives their size in
// bytes, or nothing for an empty one.
std::string secretText(const std::string &name, const std::string &secret) {
    return secret.empty() ? std::string() : " " + name + "(" + std::to_string(secret.size()) + ")";
}

// A credential of type T with a 5-byte token and no other secret reads "T token(5)"; no credential
// at all reads "none".
std::string credentialText(const ACAccountCredentialRef &credential) {
    if (!credential)
        return "none";
    return credential->credentialType + secretText("token", credential->oauthToken) +
           secretText("refreshToken", credential->oauthRefreshToken) +
           secretText("password", credential->password);
}

// Starts with a space so that it can be appended to a result line, and is empty when there is no
// error.
std::string errorText(const std::optional<platform::Error> &error) {
    if (!error)
        return "";
    return " error " + error->domain() + " " + std::to_string(error->code()) + " " +
           error->localizedDescription();
}

// The call may name its account by plain identifier or by a dictionary with "identifier". The
// store's own object is returned, so what the plug-in changes on it shows when the account is
// printed afterwards.
ACAccountRef accountOfCall(ACAccountStore &store, const platform::Value &call) {
    const std::string identifier =
        call["account"].isText() ? call["account"].textOr() : call["account"]["identifier"].textOr();
    for (const auto &account : store.accounts())
        if (account->identifier == identifier)
            return account;
    return nullptr;
}

void printAccount(const ACAccountRef &account, const std::function<void(const std::string &)> &out) {
    out("account " + account->identifier + " authenticated " + (account->authenticated ? "YES" : "NO") + " " +
        credentialText(account->accountCredential));
}

} // namespace

// The store must already hold the script's accounts, since credentials are matched to them by
// position. An error ends the work at once and leaves the earlier steps in place, including
// keychain items already written.
platform::Status ACDPrepareAuthentication(const platform::Value &script, ACAccountStore &store) {
    auto &authentication = ACDAuthenticationOf(store);
    authentication.client = ACDClient::fromValue(script["client"]);
    if (const auto *tokens = script["legacyTokens"].asDictionary())
        for (const auto &[identifier, token] : *tokens)
            authentication.legacyTokens[identifier] = token.textOr();
    const auto accounts = store.accounts();
    // The description at index i belongs to the account at index i, because ACDStoreFromScript
    // adds one account per description, in order, to a new store. Stopping at the shorter list
    // keeps both indexes in range.
    if (const auto *list = script["accounts"].asArray())
        for (size_t i = 0; i < list->size() && i < accounts.size(); ++i)
            if (const platform::Value *description = (*list)[i].find("accountCredential")) {
                auto credential = ACAccountCredential::fromValue(*description);
                if (!credential)
                    return platform::Error::make(kACErrorDomain, 1, "accountCredential is no credential");
                // Reaches the stored account, since the copied list shares its pointers with the
                // store.
                accounts[i]->accountCredential =
                    std::make_shared<const ACAccountCredential>(std::move(*credential));
            }
    if (const auto *items = script["keychain"].asDictionary())
        for (const auto &[identifier, description] : *items) {
            auto credential = ACAccountCredential::fromValue(description);
            if (!credential)
                return platform::Error::make(kACErrorDomain, 1, "keychain entry is no credential");
            // An account with nothing but its identifier is enough: the keychain manager reads no
            // other field of it.
            ACAccount account;
            account.identifier = identifier;
            if (auto status = ACDKeychainManager::setCredentialForAccount(account, *credential); !status.ok())
                return status;
        }
    return platform::Status();
}

// An empty result tells ACDPlayCall to try the other contracts. False means that the call could
// not be played or a renewal did not complete in time; an error reported by the plug-in is printed
// and still gives true.
std::optional<bool> ACDPlayAuthenticationCall(ACDPlugin &plugin, ACAccountStore &store,
                                              const platform::Value &call,
                                              const std::function<void(const std::string &)> &out) {
    const std::string op = call["op"].textOr();
    // Checked before the cast, so a plug-in without authentication gets no error for another
    // contract's operation. The last branch below takes whatever is left as a renewal, so a name
    // added here needs a branch of its own.
    if (op != "credentialForAccount:client:store:error:" &&
        op != "verifyCredentialsForAccount:accountStore:options:completion:" &&
        op != "renewalIDsForAccount:accountStore:options:" &&
        op != "renewCredentialsForAccount:accountStore:options:completion:")
        return std::nullopt;
    auto *authenticator = dynamic_cast<ACDAccountAuthenticationPlugin *>(&plugin);
    if (!authenticator) {
        out("error the plug-in is no authentication plug-in (" + op + ")");
        return false;
    }
    ACAccountRef account = accountOfCall(store, call);
    if (!account) {
        out("error no account in the store for " + op);
        return false;
    }
    const platform::Value &options = call["options"];
    if (op == "credentialForAccount:client:store:error:") {
        platform::Error error;
        auto credential =
            authenticator->credentialForAccount(account, ACDClient::fromValue(call["client"]), store, &error);
        // An empty domain means that the plug-in set no error. A credential and an error can both
        // appear on the line.
        out("result " + credentialText(credential) +
            (error.domain().empty() ? std::string() : errorText(error)));
    } else if (op == "verifyCredentialsForAccount:accountStore:options:completion:") {
        authenticator->verifyCredentialsForAccount(
            account, store, options, [&](ACAccountRef verified, std::optional<platform::Error> error) {
                out("result " + (verified ? verified->identifier : std::string("none")) + errorText(error));
            });
    } else if (op == "renewalIDsForAccount:accountStore:options:") {
        std::string text = "[";
        // A size of 1 means that only the bracket is there, so the first identifier gets no comma:
        // a and b give "[a, b]".
        for (const auto &identifier : authenticator->renewalIDsForAccount(account, store, options))
            text += (text.size() > 1 ? ", " : "") + identifier;
        out("result " + text + "]");
    } else {
        // Shared between this thread and the completion. The completion holds its own reference,
        // so one that arrives after the wait has timed out still writes to live memory.
        struct Wait {
            std::mutex mutex;
            platform::ClockCondition done;
            int calls = 0;
            int result = -1;
            std::optional<platform::Error> error;
        };
        auto wait = std::make_shared<Wait>();
        authenticator->renewCredentialsForAccount(account, store, options,
                                                  [wait](int result, std::optional<platform::Error> error) {
                                                      std::lock_guard lock(wait->mutex);
                                                      // Only the first completion sets the result; later
                                                      // ones raise the count and change nothing else.
                                                      if (++wait->calls == 1) {
                                                          wait->result = result;
                                                          wait->error = std::move(error);
                                                      }
                                                      wait->done.notifyAll();
                                                  });
        // Locked only after the plug-in's method has returned. A completion made inside that
        // method, on this thread, needs the same mutex and would deadlock if it were held. In that
        // case calls is already 1 and the wait ends without a notification.
        std::unique_lock lock(wait->mutex);
        const auto deadline =
            platform::Clock::deadlineAfter(platform::seconds(call["waitSeconds"].asInt64().value_or(900)));
        if (!wait->done.waitUntil(lock, deadline, [&] { return wait->calls > 0; })) {
            out("error the renewal never completed");
            return false;
        }
        out("result " + std::to_string(wait->result) + errorText(wait->error));
        // The result is already printed, so a repeated completion need not wait while the account
        // is printed.
        lock.unlock();
        // Shows the state after the renewal: whether the plug-in changed the credential or the
        // authenticated flag.
        printAccount(account, out);
    }
    return true;
}

} // namespace accounts
