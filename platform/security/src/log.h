// The layer's own error log lines. Callers pass only fixed texts, statuses and paths: never item data,
// keys, tokens or plaintext.
#pragma once

#include <string_view>

namespace platform::security::detail {

void logError(std::string_view message);

} // namespace platform::security::detail
