// The engine's one levelled log, "Diagnostics", whose maximum level is the preference "VKRLogLevel"
// of "com.corvane.Diagnostics" (0 when absent), read when the log is set up.
//
// Levels: 3 error, 4 warning, 6 one summary line per request and reply, 7 header and body dumps.
#pragma once

#include <Helmkit/log.h>

#include <string_view>

namespace Diagnostics {

inline constexpr const char *kVKRLogName = "Diagnostics";
inline constexpr const char *kVKRDefaultsDomain = "com.corvane.Diagnostics";
inline constexpr const char *kVKRLogLevelKey = "VKRLogLevel";

inline constexpr int kVKRLogError = 3;
inline constexpr int kVKRLogWarning = 4;
inline constexpr int kVKRLogInfo = 6;
inline constexpr int kVKRLogDebug = 7;

// The one-time set-up both programs make at start (later calls do nothing).
void VKRLoggingInit();

// The log; set up on first use when VKRLoggingInit has not run yet.
Helmkit::Log &VKRLog();

template <typename... Args> void VKRLogf(int level, std::string_view format, const Args &...args) {
    VKRLog().logf(level, format, args...);
}

} // namespace Diagnostics
