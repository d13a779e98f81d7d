// Driver operations other libraries add to the remote driver: a library registers an operation by
// name and the remote driver answers requests {"op": <name>, ...} with it, on the main queue.
//
// Invariants: the built-in operations cannot be replaced (their names are refused); a later
// registration of a name replaces the earlier one; an operation answers text or an error.
#pragma once

#include <Panelry/driver.h>

#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <optional>
#include <string>

namespace Panelry {

using DriverOperation =
    std::function<platform::Result<std::string>(const platform::Value &request, Driver &driver)>;

// False for a built-in operation's name or an empty one.
bool registerDriverOperation(const std::string &name, DriverOperation operation);
std::optional<DriverOperation> registeredDriverOperation(const std::string &name);

} // namespace Panelry
