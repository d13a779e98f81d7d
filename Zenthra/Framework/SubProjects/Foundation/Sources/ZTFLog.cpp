// Levelled logging: settings from the library's preference domain (or the synchronised cache),
// routing to the system log, standard error, or the system log plus the library's log file.
#include "ZTFLog.h"

#include "ZTFUtilities.h"

#include <foundation/append_file.h>
#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/log.h>
#include <foundation/preferences.h>
#include <foundation/value.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

using platform::Value;

namespace {

// Used when no level is stored, or when the stored one is not an integer from 0 to 5. Through
// kLevelMasks it selects 0x03F, so EMERGENCY to NOTICE are written.
constexpr unsigned kDefaultSettingLevel = 2;
constexpr unsigned kMaxSettingLevel = 5;
constexpr unsigned kMaxDestination = 2;
constexpr size_t kMaxFilePathBytes = 1023;
// Indexed by setting level; bit n admits entry level n. Setting 1 (0x00F) holds levels 0 to 3,
// setting 2 (0x03F) adds WARNING and NOTICE, and setting 5 (0x1FF) holds all nine. The settings
// are not a plain ladder: 3 (0x10F) is the errors plus PROFILE, without WARNING and NOTICE. A new
// setting needs a mask here and a higher kMaxSettingLevel.
constexpr unsigned kLevelMasks[] = {0x000, 0x00F, 0x03F, 0x10F, 0x17F, 0x1FF};
constexpr const char *kLevelNames[] = {"EMERGENCY", "ALERT", "CRITICAL", "ERROR",  "WARNING",
                                       "NOTICE",    "INFO",  "DEBUG",    "PROFILE"};

// The cache is filled once at start-up; atomics keep racing readers well defined all the same.
std::atomic<int> cachedLevel{-1};
// In both cached numbers -1 means "not synchronised", which sends the getters to the preferences.
std::atomic<int> cachedDestination{-1};
std::mutex cachedPathMutex;
std::optional<std::string> cachedPath;

// A missing value and one that does not convert to an integer both give none, so callers apply one
// fallback to the two cases.
std::optional<int64_t> integerPreference(const char *key) {
    auto value = ZTFPreferencesCopyValue(key, kZTFLogPreferencesAppID, ZTFUser::current(), ZTFHost::any());
    int64_t number = 0;
    if (!value || !ZTFConvertCFTypeToInteger(*value, &number))
        return std::nullopt;
    return number;
}

void writePreference(const char *key, std::optional<Value> value) {
    (void)platform::preferences::setValue(key, std::move(value), kZTFLogPreferencesAppID, ZTFUser::current(),
                                          ZTFHost::any());
}

// Levels 0 to 5 pass through by number. INFO, DEBUG and PROFILE (6 to 8) are all sent as Notice;
// the entry text still carries the real level name.
platform::log::Level systemLogLevel(unsigned level) {
    return level <= kZTFLogLevelNotice ? platform::log::levelFromInt(static_cast<int>(level))
                                       : platform::log::Level::Notice;
}

// The result points into the caller's string, so nothing is allocated: "/a/b/c.cpp" gives "c.cpp",
// and a name without a slash comes back whole.
const char *baseName(const char *file) {
    if (file == nullptr)
        return "";
    const char *slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// The device path of the entry's log file, or none when this entry goes to the system log alone.
std::optional<std::string> logFilePath() {
    std::string path = ZTFLogSettingsGetFilePath().value_or(kZTFLogDefaultFilePath);
    if (!path.empty() && path.front() == '~') {
        // Expanding "~" needs the home directory. Without access to it the entry still reaches the
        // system log, because the caller treats none as "no file".
        if (!ZTFGetHomedirAccess())
            return std::nullopt;
        path = ZTFStringCreateCopyExpandingTildeInPath(path).value_or(path);
    }
    // Tested after the expansion, since the expanded path is the one opened and may be longer than
    // the stored one.
    if (path.empty() || path.size() > kMaxFilePathBytes)
        return std::nullopt;
    return path;
}

double ticksToSeconds() {
    static std::once_flag once;
    static double factor = 0;
    std::call_once(once, [] {
        platform::Timebase timebase = platform::Clock::timebase();
        // numer/denom turns ticks into nanoseconds and 1e-9 turns those into seconds. With a
        // timebase of 125/3, one tick is about 41.67 ns, so the factor is about 4.167e-8. It is
        // worked out once and shared by all threads.
        factor = static_cast<double>(timebase.numer) / static_cast<double>(timebase.denom) * 1e-9;
    });
    return factor;
}

} // namespace

const char *ZTFLogSettingsGetLevelName(unsigned level) {
    return level < std::size(kLevelNames) ? kLevelNames[level] : "UNKNOWN";
}

// The result is within 0 to 5 on each path: the cache is only filled with values in that range, a
// stored value is checked here, and the default is 2. ZTFLogSettingsGetLevelMask relies on this to
// index its table without a check of its own.
unsigned ZTFLogSettingsGetLevel() {
    int cached = cachedLevel.load();
    if (cached >= 0)
        return static_cast<unsigned>(cached);
    auto stored = integerPreference(kZTFLogPreferencesKeyLogLevel);
    if (stored && *stored >= 0 && *stored <= static_cast<int64_t>(kMaxSettingLevel))
        return static_cast<unsigned>(*stored);
    return kDefaultSettingLevel;
}

unsigned ZTFLogSettingsGetLevelMask() { return kLevelMasks[ZTFLogSettingsGetLevel()]; }

// Unlike the level, an out-of-range number does not fall back to the default. A stored 3 is
// returned as 3 and -1 becomes 0xFFFF; ZTFLogImpl has no case for either and writes nothing. Only
// a missing or non-integer value means the system log.
unsigned ZTFLogSettingsGetDestination() {
    int cached = cachedDestination.load();
    if (cached >= 0)
        return static_cast<unsigned>(cached);
    auto stored = integerPreference(kZTFLogPreferencesKeyLogDestination);
    if (!stored)
        return kZTFLogDestinationSystemLog;
    // Out-of-range values (negative ones too) are a destination that drops entries.
    return *stored < 0 || *stored > 0xFFFF ? 0xFFFF : static_cast<unsigned>(*stored);
}

std::optional<std::string> ZTFLogSettingsGetFilePath() {
    {
        // The lock covers only the cached copy and is released before the preferences are read, so
        // a slow read does not hold up other threads.
        std::lock_guard lock(cachedPathMutex);
        if (cachedPath)
            return cachedPath;
    }
    return ZTFPreferencesCopyString(kZTFLogPreferencesKeyLogFilePath, kZTFLogPreferencesAppID,
                                    ZTFUser::current(), ZTFHost::any());
}

// Writes the preference only, and ignores a level above 5 without a word. Once a level has been
// synchronised into the cache, ZTFLogSettingsGetLevel keeps answering the cached one whatever is
// written here.
void ZTFLogSettingsSetLevel(unsigned level) {
    if (level <= kMaxSettingLevel)
        writePreference(kZTFLogPreferencesKeyLogLevel, Value(level));
}

void ZTFLogSettingsSetDestination(unsigned destination) {
    if (destination <= kMaxDestination)
        writePreference(kZTFLogPreferencesKeyLogDestination, Value(destination));
}

// The path is stored as given, with any leading "~" intact; logFilePath expands it for each entry.
void ZTFLogSettingsSetFilePath(std::optional<std::string_view> path) {
    writePreference(kZTFLogPreferencesKeyLogFilePath,
                    path ? std::optional<Value>(Value(*path)) : std::nullopt);
}

// Each key stands alone: a missing, mistyped or out-of-range value leaves that setting's cache as
// it was, while the others are still taken. A destination of 7, for example, is not cached, so the
// getter goes on using the earlier cached value or the preference.
void ZTFLogSettingsSynchronizeFromDictionary(const Value &dictionary) {
    int64_t number = 0;
    if (const Value *level = dictionary.find(kZTFLogPreferencesKeyLogLevel);
        level && ZTFConvertCFTypeToInteger(*level, &number) && number >= 0 && number <= kMaxSettingLevel)
        cachedLevel.store(static_cast<int>(number));
    if (const Value *destination = dictionary.find(kZTFLogPreferencesKeyLogDestination);
        destination && ZTFConvertCFTypeToInteger(*destination, &number) && number >= 0 &&
        number <= kMaxDestination)
        cachedDestination.store(static_cast<int>(number));
    if (const Value *path = dictionary.find(kZTFLogPreferencesKeyLogFilePath); path && path->isText()) {
        std::lock_guard lock(cachedPathMutex);
        cachedPath = *path->asText();
    }
}

// Fills the cache from the preferences file itself. False means that the home directory or the
// file's dictionary could not be had, and the cache is then unchanged.
bool ZTFLogSettingsSynchronizeWithPreferences() {
    if (!ZTFGetHomedirAccess())
        return false;
    std::string file =
        ZTFPreferencesCopyPreferencesFilePath(kZTFLogPreferencesAppID, ZTFUser::current(), ZTFHost::any());
    auto dictionary = ZTFPreferencesCopyDictionaryWithContentsOfFile(file, nullptr);
    if (!dictionary)
        return false;
    ZTFLogSettingsSynchronizeFromDictionary(*dictionary);
    return true;
}

void ZTFLogSettingsResetCacheForTesting() {
    cachedLevel.store(-1);
    cachedDestination.store(-1);
    std::lock_guard lock(cachedPathMutex);
    cachedPath.reset();
}

std::string ZTFLogEntryText(unsigned level, const char *function, const char *file, long line,
                            const char *sender, std::string_view message) {
    // A thread's identity never changes: its text is made once, not formatted per entry.
    thread_local const std::string thread = [] {
        char text[32];
        std::snprintf(text, sizeof text, "%p", reinterpret_cast<void *>(pthread_self()));
        return std::string(text);
    }();
    std::string text;
    // The 96 bytes are an estimate for everything around the message, to spare repeated growth; a
    // longer entry still fits, as the string grows.
    text.reserve(message.size() + 96);
    text.append(ZTFLogSettingsGetLevelName(level)).append(": ").append(message);
    text.append(" <")
        .append(sender ? sender : kZTFLogUnknownSender)
        .append(":")
        .append(function ? function : "");
    text.append(", ").append(baseName(file)).append(":").append(std::to_string(line));
    text.append(", Thread:").append(thread).append(">");
    return text;
}

void ZTFLogImplStandard(unsigned level, const char *function, const char *file, long line, const char *sender,
                        std::string_view message) {
    platform::log::toStderr(ZTFLogEntryText(level, function, file, line, sender, message) + "\n");
}

void ZTFLogImplASL(unsigned level, const char *function, const char *file, long line, const char *sender,
                   std::string_view message, bool addFile) {
    const char *facility = sender ? sender : kZTFLogUnknownSender;
    std::string text = ZTFLogEntryText(level, function, file, line, sender, message);
    if (addFile) {
        // Kept open between entries: a program that logs to its file does so entry after entry.
        static auto *logFile = new platform::device::AppendFile(O_NOFOLLOW, 0600); // outlives statics
        // On success the callback has already sent the entry to the system log with the file's
        // descriptor attached, so returning here prevents a second copy. With no usable path, or a
        // failed open, control falls through to the plain system log call and the entry is not
        // lost.
        if (auto path = logFilePath();
            path && logFile
                        ->withDescriptor(*path,
                                         [&](int fd) {
                                             platform::log::toSystemLog(systemLogLevel(level), facility, text,
                                                                        fd);
                                         })
                        .ok())
            return;
    }
    platform::log::toSystemLog(systemLogLevel(level), facility, text);
}

// The destination is looked up for each entry, so a changed preference takes effect at the next
// one unless a cached destination overrides it.
void ZTFLogImpl(unsigned level, const char *function, const char *file, long line, const char *sender,
                std::optional<std::string_view> message) {
    if (!message)
        return;
    switch (ZTFLogSettingsGetDestination()) {
    case kZTFLogDestinationStandardError:
        ZTFLogImplStandard(level, function, file, line, sender, *message);
        break;
    case kZTFLogDestinationSystemLog:
        ZTFLogImplASL(level, function, file, line, sender, *message, false);
        break;
    case kZTFLogDestinationSystemLogAndFile:
        ZTFLogImplASL(level, function, file, line, sender, *message, true);
        break;
    default:
        break;
    }
}

// Seconds on the platform's absolute clock, meant for differences between two readings and not as
// a time of day.
double ZTFProfileCurrentTime() {
    return static_cast<double>(platform::Clock::absoluteTime()) * ticksToSeconds();
}

double ZTFProfileStart(const char *function, const char *file, long line, const char *sender,
                       std::optional<std::string_view> label) {
    if (label)
        ZTFLog(kZTFLogLevelProfile, function, file, line, sender, "<%s> { ", std::string(*label));
    else
        ZTFLog(kZTFLogLevelProfile, function, file, line, sender, "{");
    // Read after the opening entry is written, so that the cost of logging it is not counted in
    // the measured time.
    return ZTFProfileCurrentTime();
}

void ZTFProfileEnd(const char *function, const char *file, long line, const char *sender,
                   std::optional<std::string_view> label, double startTime) {
    // Taken before anything is logged, for the same reason: the closing entry must not add to the
    // duration it reports.
    double elapsed = ZTFProfileCurrentTime() - startTime;
    if (label)
        ZTFLog(kZTFLogLevelProfile, function, file, line, sender, "} <%s> duration: %g seconds",
               std::string(*label), elapsed);
    else
        ZTFLog(kZTFLogLevelProfile, function, file, line, sender, "} duration: %g seconds", elapsed);
}
