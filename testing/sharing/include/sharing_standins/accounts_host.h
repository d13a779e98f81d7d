// Plug-ins of the accounts daemon installed into a test's device root and played by `accountsd-host`.
#pragma once

#include <sharing_standins/child_program.h>

#include <foundation/value.h>

#include <string>

namespace sharing_standins {

// Copies the built module to "/System/Library/Accounts/Plugins/<name>.so" of the current root.
void installAccountsPlugin(const std::string &name, const std::string &builtModule);

// Writes the script into the root and runs `accountsd-host <name> <script>`; the clock is moved on
// by a second whenever the host waits.
ProgramRun runAccountsHost(const std::string &name, const platform::Value &script);

} // namespace sharing_standins
