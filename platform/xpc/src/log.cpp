// Log lines of the messaging layer, in the system log under the sender "xpc".
#include "log.h"
#include "reply_obligation.h"

#include <foundation/log.h>

namespace platform::xpc::detail {

void logInfo(const std::string &text) { log::toSystemLog(log::Level::Info, "xpc", text); }
void logError(const std::string &text) { log::toSystemLog(log::Level::Error, "xpc", text); }
void logUnansweredRequest(const std::string &context) { logError("reply never sent (" + context + ")"); }

} // namespace platform::xpc::detail
