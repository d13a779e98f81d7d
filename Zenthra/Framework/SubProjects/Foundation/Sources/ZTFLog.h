// Levelled logging and profiling of the sign-on library: one entry has a level, the calling
// function, the source file and line, an optional sender and a formatted message, and goes to the
// system log, the standard error stream, or the system log plus a log file, as the library's
// preferences choose.
//
// Invariants:
// - The writers never test the level; call sites do (ZTF_LOG tests the mask before it formats).
// - Every entry to the log file appends one line with one write. The file is kept open between
//   entries (opened again when removed or when the device root changes), created 0600 without
//   following a final symbolic link, never outside the device root.
// - Cached settings, once synchronised, win over the preferences and are never cleared.
#pragma once

#include <Zenthra/ZTFPreferencesDomain.h>

#include <foundation/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Value;
}

inline constexpr const char *kZTFLogPreferencesKeyLogLevel = "ZTCLogLevel";
inline constexpr const char *kZTFLogPreferencesKeyLogDestination = "ZTCLogDestination";
inline constexpr const char *kZTFLogPreferencesKeyLogFilePath = "ZTCLogFilePath";
inline constexpr const char *kZTFLogDefaultFilePath = "~/Library/Logs/Zenthra.log";
inline constexpr const char *kZTFLogUnknownSender = "ZTUnknown";

enum : unsigned {
    kZTFLogLevelEmergency = 0,
    kZTFLogLevelAlert = 1,
    kZTFLogLevelCritical = 2,
    kZTFLogLevelError = 3,
    kZTFLogLevelWarning = 4,
    kZTFLogLevelNotice = 5,
    kZTFLogLevelInfo = 6,
    kZTFLogLevelDebug = 7,
    kZTFLogLevelProfile = 8,
};

enum : unsigned {
    kZTFLogDestinationSystemLog = 0,
    kZTFLogDestinationStandardError = 1,
    kZTFLogDestinationSystemLogAndFile = 2,
};

// ---- Writers ----
// The router: drops a null message, then writes to the current destination.
void ZTFLogImpl(unsigned level, const char *function, const char *file, long line, const char *sender,
                std::optional<std::string_view> message);
void ZTFLogImplASL(unsigned level, const char *function, const char *file, long line, const char *sender,
                   std::string_view message, bool addFile);
void ZTFLogImplStandard(unsigned level, const char *function, const char *file, long line, const char *sender,
                        std::string_view message);

// The entry text "%s: %@ <%s:%s, %s:%ld, Thread:%p>" (file reduced to its base name, a missing
// sender as "ZTUnknown").
std::string ZTFLogEntryText(unsigned level, const char *function, const char *file, long line,
                            const char *sender, std::string_view message);

// Formats with the platform's object-aware formatter ("%@" works); a null format writes nothing.
template <typename... Args>
void ZTFLog(unsigned level, const char *function, const char *file, long line, const char *sender,
            const char *format, const Args &...args) {
    if (format == nullptr)
        return;
    ZTFLogImpl(level, function, file, line, sender, platform::format(format, args...));
}
template <typename... Args>
void ZTFLogC(unsigned level, const char *function, const char *file, long line, const char *sender,
             const char *format, const Args &...args) {
    ZTFLog(level, function, file, line, sender, format, args...);
}
template <typename... Args>
void ZTFLogNS(unsigned level, const char *function, const char *file, long line, const char *sender,
              std::optional<std::string_view> format, const Args &...args) {
    if (!format)
        return;
    ZTFLogImpl(level, function, file, line, sender, platform::format(*format, args...));
}
template <typename... Args>
void ZTFLogCF(unsigned level, const char *function, const char *file, long line, const char *sender,
              std::optional<std::string_view> format, const Args &...args) {
    ZTFLogNS(level, function, file, line, sender, format, args...);
}

// ---- Settings ----
const char *ZTFLogSettingsGetLevelName(unsigned level);
unsigned ZTFLogSettingsGetLevel();
unsigned ZTFLogSettingsGetLevelMask();
inline unsigned ZTFLogLevelsMasks() { return ZTFLogSettingsGetLevelMask(); }
inline unsigned ZTFLogLevelMask() { return ZTFLogSettingsGetLevelMask(); }
unsigned ZTFLogSettingsGetDestination();
std::optional<std::string> ZTFLogSettingsGetFilePath();
void ZTFLogSettingsSetLevel(unsigned level);
void ZTFLogSettingsSetDestination(unsigned destination);
void ZTFLogSettingsSetFilePath(std::optional<std::string_view> path);
bool ZTFLogSettingsSynchronizeWithPreferences();
void ZTFLogSettingsSynchronizeFromDictionary(const platform::Value &dictionary);
// Tests: forgets the cached settings (a fresh process starts without them).
void ZTFLogSettingsResetCacheForTesting();

// ---- Profiling ----
double ZTFProfileCurrentTime();
double ZTFProfileStart(const char *function, const char *file, long line, const char *sender,
                       std::optional<std::string_view> label);
void ZTFProfileEnd(const char *function, const char *file, long line, const char *sender,
                   std::optional<std::string_view> label, double startTime);

// An entry at `level` when the mask holds it; the arguments are built only then.
#define ZTF_LOG(level, ...)                                                                                  \
    do {                                                                                                     \
        if (ZTFLogSettingsGetLevelMask() & (1u << (level)))                                                  \
            ZTFLog((level), __func__, __FILE__, __LINE__, nullptr, __VA_ARGS__);                             \
    } while (0)
#define ZTF_LOG_ERROR(...) ZTF_LOG(kZTFLogLevelError, __VA_ARGS__)
#define ZTF_LOG_WARNING(...) ZTF_LOG(kZTFLogLevelWarning, __VA_ARGS__)
#define ZTF_LOG_NOTICE(...) ZTF_LOG(kZTFLogLevelNotice, __VA_ARGS__)
#define ZTF_LOG_INFO(...) ZTF_LOG(kZTFLogLevelInfo, __VA_ARGS__)
#define ZTF_LOG_DEBUG(...) ZTF_LOG(kZTFLogLevelDebug, __VA_ARGS__)
// Profiling call sites test the PROFILE bit before starting and again before ending.
#define ZTF_PROFILE_START(label)                                                                             \
    ((ZTFLogSettingsGetLevelMask() & (1u << kZTFLogLevelProfile))                                            \
         ? ZTFProfileStart(__func__, __FILE__, __LINE__, nullptr, (label))                                   \
         : 0.0)
#define ZTF_PROFILE_END(label, start)                                                                        \
    do {                                                                                                     \
        if (ZTFLogSettingsGetLevelMask() & (1u << kZTFLogLevelProfile))                                      \
            ZTFProfileEnd(__func__, __FILE__, __LINE__, nullptr, (label), (start));                          \
    } while (0)
