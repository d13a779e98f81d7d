// The authentication contract's part of `accountsd-host`'s script:
//   top level: "client": {"bundleID", "entitlements", "name"} (the store's client),
//     "legacyTokens": {account identifier: token}, "keychain": {account identifier: credential};
//   an account description may carry "accountCredential": {"type", "token", "refreshToken", "password"};
//   calls: "credentialForAccount:client:store:error:" (with "client"),
//     "verifyCredentialsForAccount:accountStore:options:completion:",
//     "renewalIDsForAccount:accountStore:options:",
//     "renewCredentialsForAccount:accountStore:options:completion:" (each with "options"). A renewal is
//     awaited on the platform clock (at most "waitSeconds", 900).
// Secrets are printed only as their lengths.
#pragma once

#include <accounts/account.h>
#include <accounts/plugins.h>

#include <foundation/value.h>

#include <functional>
#include <optional>
#include <string>

namespace accounts {

platform::Status ACDPrepareAuthentication(const platform::Value &script, ACAccountStore &store);

// Plays a call of the authentication contract; none when the operation belongs to another contract.
std::optional<bool> ACDPlayAuthenticationCall(ACDPlugin &plugin, ACAccountStore &store,
                                              const platform::Value &call,
                                              const std::function<void(const std::string &)> &out);

} // namespace accounts
