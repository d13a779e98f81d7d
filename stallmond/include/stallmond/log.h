// The hang tracer's log: the system log under the sender "stallmond", gated by the numeric level
// "StallmonLogLevel" (a message of level N is written only when the level is N or more; level 0
// messages always are).
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace stallmond {

void setLogLevel(int level);
int logLevel();
void logAt(int level, std::string_view text);
inline void logAlways(std::string_view text) { logAt(0, text); }

// printf-style text (the daemon's messages are formats of the tracer's own).
std::string textf(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace stallmond
