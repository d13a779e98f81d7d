// The agent's log: system-log records of the sender "ZQKTransferAgent" under a category, and the
// descriptions that keep secrets and file bytes out of it.
//
// Invariant: no token, key or file byte reaches the log: data values print as "<N bytes>" and the
// token keys as "<redacted>".
#pragma once

#include <foundation/log.h>
#include <foundation/value.h>

#include <string>
#include <string_view>

namespace zqkagent {

void logAt(platform::log::Level level, std::string_view category, std::string_view text);
inline void logInfo(std::string_view category, std::string_view text) {
    logAt(platform::log::Level::Info, category, text);
}
inline void logWarning(std::string_view category, std::string_view text) {
    logAt(platform::log::Level::Warning, category, text);
}

// A dictionary's description with every data value as "<N bytes>" and "mA" as "<redacted>".
std::string redactedDescription(const platform::Value &value);

} // namespace zqkagent
