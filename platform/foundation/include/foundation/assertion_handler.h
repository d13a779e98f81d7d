// The assertion handler: a programming error reported by description. It logs the description to
// the system log (level 2, "Assertion failure: <description>"), keeps it in the process's record,
// and, in a debug build, aborts, unless recording only was asked for (tests, through
// foundation/assertion_testing.h).
#pragma once

#include <string>
#include <vector>

namespace platform::assertion {

void handleFailure(const std::string &description);
// The descriptions reported so far in this process.
std::vector<std::string> recordedFailures();

} // namespace platform::assertion
