// The script `accountsd-host` plays against a plug-in: a JSON object
//   {"principalClass": name (default: the module's), "accounts": [account, ...] (the store),
//    "savesFail": bool, "calls": [call, ...]}
// where each call is {"op": one of the contract's operations by its full name, "account",
// "oldAccount" (account descriptions or null), "type" (change type), "dataclass",
// "action": {"type", "destructive"}, "children": [account, ...]}.
// Playing prints one line per event to `out`: "call <op>", "result <answer>", "effect <record
// entry>", "log <level> <facility>: <text>", "error <text>".
#pragma once

#include <accounts/account.h>
#include <accounts/plugins.h>

#include <foundation/value.h>

#include <functional>
#include <memory>
#include <string>

namespace accounts {

// Plays one call; false (with an "error" line) when the call is malformed or the plug-in does not
// adopt the contract it belongs to.
bool ACDPlayCall(ACDPlugin &plugin, ACAccountStore &store, const platform::Value &call,
                 const std::function<void(const std::string &)> &out);

// The store a script describes.
platform::Result<std::shared_ptr<ACAccountStore>> ACDStoreFromScript(const platform::Value &script);

} // namespace accounts
