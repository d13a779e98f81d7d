// The proxy's log lines: every one goes to the system log and begins "<operation>:<line>: ", the
// operation being `handle_connection`, `secure_send_error` or the TVXService operation that
// writes it. Debug lines are written only while debug logging is on.
#pragma once

#include <foundation/format.h>
#include <foundation/log.h>

#include <string>
#include <string_view>

namespace tessovar {

void setDebugLogging(bool on);
bool debugLogging();
// Debug logging is on only for exactly one argument, "--debug".
bool debugRequested(int argc, const char *const *argv);

void writeLogLine(platform::log::Level level, const char *operation, int line, const std::string &text);

} // namespace tessovar

#define TVX_LOG(level, operation, ...)                                                                       \
    ::tessovar::writeLogLine(level, operation, __LINE__, ::platform::format(__VA_ARGS__))
#define TVX_ERROR(operation, ...) TVX_LOG(::platform::log::Level::Error, operation, __VA_ARGS__)
#define TVX_NOTICE(operation, ...) TVX_LOG(::platform::log::Level::Notice, operation, __VA_ARGS__)
#define TVX_DEBUG(operation, ...)                                                                            \
    do {                                                                                                     \
        if (::tessovar::debugLogging())                                                                      \
            TVX_LOG(::platform::log::Level::Debug, operation, __VA_ARGS__);                                  \
    } while (0)
