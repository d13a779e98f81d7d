// The program's levelled log (Helmkit's log "Ferrimond"): 3 error, 4 warning, 5 notice, 6 info,
// 7 debug, with the console and log-file thresholds of the log settings file.
#pragma once

#include <Helmkit/log.h>

#include <string>
#include <string_view>

namespace ferrimond {

inline constexpr int kError = 3;
inline constexpr int kWarning = 4;
inline constexpr int kNotice = 5;
inline constexpr int kInfo = 6;
inline constexpr int kDebug = 7;

Helmkit::Log &log();

// Sets the console and file thresholds (a file threshold of -1 writes no file).
void setLogThresholds(int console, int file);
// Reads "ConsoleLogLevel" (default 4) and "FileLogLevel" (default -1) from
// "<home of mobile>/Library/Preferences/com.corvane.Ferrimond.plist" and applies them.
void applyLogSettings();

template <typename... Args> void logf(int level, std::string_view format, const Args &...args) {
    log().logf(level, format, args...);
}

// The console log of the command-line modes: standard output, one line.
void console(const std::string &line);

} // namespace ferrimond
