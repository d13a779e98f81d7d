// Error log lines of the layer, in the system log.
#include "log.h"

#include <foundation/log.h>

namespace platform::security::detail {

void logError(std::string_view message) { log::toSystemLog(log::Level::Error, "security", message); }

} // namespace platform::security::detail
