// The messaging layer's own log lines (subsystem "xpc").
#pragma once

#include <string>

namespace platform::xpc::detail {

void logInfo(const std::string &text);
void logError(const std::string &text);

} // namespace platform::xpc::detail
