// Test seams of the diagnostic-extension framework (library Sondex_testing; programs never link it):
// creation dates per path, which the file systems of tests do not let a test set, and the host name
// that crash-log patterns are built from.
//
// Invariants: reset() drops every override; it is registered with the test environment.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string>

namespace Sondex::testkit {

void reset();

// The creation date items of this device path carry (none: the item is undated).
void setCreationDate(const std::string &devicePath, std::optional<platform::Date> date);
// The name _getHostname gives (none: the device's own).
void setHostName(std::optional<std::string> name);

} // namespace Sondex::testkit
