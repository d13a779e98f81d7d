// The program's command line: `Ferrimond <mode> [<argument>]`, one mode per run. Exit status 0 on
// completion, 1 for usage errors, 2 for an unknown log group, an unknown metadata key or a missing
// metadata value.
#pragma once

#include <string>
#include <vector>

namespace ferrimond {

inline constexpr const char *kUsage =
    "Usage: Ferrimond [server|client|clientDirect|ping|taskingId|requestLogTransfer "
    "[diagnosticsAndUsage|tendwell]]";

// `arguments` without the program's name.
int runMode(const std::vector<std::string> &arguments);

} // namespace ferrimond
