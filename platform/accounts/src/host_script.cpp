// Playing a script's calls against a plug-in.
#include <accounts/host_script.h>

#include "auth_script.h"

#include <foundation/error.h>

namespace accounts {

namespace {

// Builds a store from a script and plays single calls against a plug-in. ACDPlayCall offers a call
// to the authentication contract first, then handles account notifications, and leaves the rest to
// the dataclass owner; dynamic casts find out which contracts the plug-in supports. Results and
// errors go out as lines of text, while the returned bool says whether the call could be played.
// An account missing from a call is no error: accountField gives a null one, which is passed on to
// the plug-in.
platform::Result<ACAccountRef> accountField(const platform::Value &call, const char *key) {
    const platform::Value *v = call.find(key);
    if (!v || v->isNull())
        return ACAccountRef();
    return ACAccount::fromValue(*v);
}

// Two actions, type 1 and a destructive type 2, read "[1, destructive 2]"; no actions read "[]".
std::string actionsText(const std::vector<ACDataclassAction> &actions) {
    std::string text = "[";
    for (size_t i = 0; i < actions.size(); ++i)
        text += (i ? ", " : "") + actions[i].description();
    return text + "]";
}

} // namespace

// One bad description fails the whole script: the error is returned and the caller gets no store.
platform::Result<std::shared_ptr<ACAccountStore>> ACDStoreFromScript(const platform::Value &script) {
    auto store = std::make_shared<ACAccountStore>();
    if (const auto *list = script["accounts"].asArray())
        for (const auto &description : *list) {
            PLATFORM_TRY_ASSIGN(auto account, ACAccount::fromValue(description));
            store->addAccount(account);
        }
    store->setSavesFail(script["savesFail"].asBool().value_or(false));
    // Has to come after the accounts are added, because it pairs their descriptions with the
    // stored accounts by position.
    PLATFORM_TRY(ACDPrepareAuthentication(script, *store));
    return store;
}

// A plug-in that answers NO has still been played, so the result is true. False stands for a bad
// description, a contract the plug-in does not support, an unknown operation or a failed
// authentication call.
bool ACDPlayCall(ACDPlugin &plugin, ACAccountStore &store, const platform::Value &call,
                 const std::function<void(const std::string &)> &out) {
    const std::string op = call["op"].textOr();
    out("call " + op);
    // The condition tests whether there is an answer, not whether it is true. An authentication
    // call that failed therefore ends here as well, instead of falling through to the other
    // contracts.
    if (auto played = ACDPlayAuthenticationCall(plugin, store, call, out))
        return *played;
    // These accounts are made anew from the call, not looked up in the store as for authentication
    // calls. A change the plug-in makes to one does not by itself reach a stored account with the
    // same identifier.
    auto account = accountField(call, "account");
    auto old = accountField(call, "oldAccount");
    if (!account.ok() || !old.ok()) {
        out("error " + (account.ok() ? old.error() : account.error()).localizedDescription());
        return false;
    }
    const int type = static_cast<int>(call["type"].asInt64().value_or(0));
    const std::string dataclass = call["dataclass"].textOr(kAccountDataclassUbiquity);

    if (op == "account:willChangeWithType:inStore:oldAccount:" ||
        op == "account:didChangeWithType:inStore:oldAccount:") {
        auto *pennrose = dynamic_cast<ACDPennrosePlugin *>(&plugin);
        if (!pennrose) {
            out("error the plug-in is no account-notification plug-in");
            return false;
        }
        // "account:" takes up indexes 0 to 7, so index 8 holds the first letter of "willChange" or
        // "didChange". Only the first of the two has an answer to print.
        if (op[8] == 'w')
            out(std::string("result ") +
                (pennrose->accountWillChange(*account, type, store, *old) ? "YES" : "NO"));
        else
            pennrose->accountDidChange(*account, type, store, *old);
        return true;
    }
    // Operations not matched so far end up here, even unknown ones, so a plug-in that owns no
    // dataclasses gets this error before the name is looked at further.
    auto *owner = dynamic_cast<ACDOrvandelProtocol *>(&plugin);
    if (!owner) {
        out("error the plug-in is no dataclass owner (" + op + ")");
        return false;
    }
    if (op == "dataclasses") {
        std::string text = "[";
        for (const auto &name : owner->dataclasses())
            text += (text.size() > 1 ? ", " : "") + name;
        out("result " + text + "]");
    } else if (op == "actionsForAddingAccount:forDataclass:") {
        out("result " + actionsText(owner->actionsForAddingAccount(*account, dataclass)));
    } else if (op == "actionsForDeletingAccount:forDataclass:") {
        out("result " + actionsText(owner->actionsForDeletingAccount(*account, dataclass)));
    } else if (op == "actionsForEnablingDataclassOnAccount:forDataclass:") {
        out("result " + actionsText(owner->actionsForEnablingDataclass(*account, dataclass)));
    } else if (op == "actionsForDisablingDataclassOnAccount:forDataclass:") {
        out("result " + actionsText(owner->actionsForDisablingDataclass(*account, dataclass)));
    } else if (op == "performAction:forAccount:withChildren:forDataclass:") {
        // A call without an "action" performs type 0, not destructive.
        ACDataclassAction action{static_cast<int>(call["action"]["type"].asInt64().value_or(0)),
                                 call["action"]["destructive"].asBool().value_or(false)};
        // The children are read before the plug-in is called, so a bad description among them
        // means that the action is not performed at all.
        std::vector<ACAccountRef> children;
        if (const auto *list = call["children"].asArray())
            for (const auto &description : *list) {
                auto child = ACAccount::fromValue(description);
                if (!child.ok()) {
                    out("error " + child.error().localizedDescription());
                    return false;
                }
                children.push_back(*child);
            }
        out(std::string("result ") +
            (owner->performAction(action, *account, children, dataclass) ? "YES" : "NO"));
    } else {
        out("error unknown operation " + op);
        return false;
    }
    return true;
}

} // namespace accounts
