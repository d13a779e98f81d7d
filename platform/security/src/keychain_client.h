// Who is calling the keychain: the program's access groups and the device's lock state.
#pragma once

#include <security/keychain.h>

#include <string>
#include <vector>

namespace platform::security::detail {

// The program's keychain access groups, first the default one: the "keychain-access-groups"
// entitlement, then the "application-identifier" entitlement, else the main bundle's identifier, else
// the executable's name. Never empty.
std::vector<std::string> clientAccessGroups();

keychain::LockState currentLockState();

// Whether an item of that accessibility may be read or written in that state.
bool accessibilityMet(const std::string &accessibility, const keychain::LockState &state);

} // namespace platform::security::detail
