// The registry of logs by name, each with its maximum level read at registration, and its file.
#include <Helmkit/log.h>

#include <foundation/files.h>
#include <foundation/preferences.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace Helmkit {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Log>, std::less<>> logs;
};

Registry &registry() {
    static auto *r = new Registry; // logs outlive static teardown: threads may log during it
    return *r;
}

bool fileable(std::string_view name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos;
}

// The log of `name`, made (with its file and the level `initialLevel` gives) on first use, so no
// caller ever sees a new log before its level is set. Its folder is made at its first use and, when
// `registering`, again (a test's new device root gets it too).
Log &logNamed(std::string_view name, const std::function<int()> &initialLevel, bool registering) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.logs.find(name);
    const bool made = it == r.logs.end();
    if (made) {
        auto log = std::make_unique<Log>(std::string(name));
        log->setMaximumLevel(initialLevel());
        if (fileable(name))
            log->logger().setLogFile(std::string(kLogFolder) + "/" + std::string(name) + ".log");
        it = r.logs.emplace(std::string(name), std::move(log)).first;
    }
    if ((made || registering) && fileable(name))
        (void)platform::files::createFolder(kLogFolder);
    return *it->second;
}

// A number's integer value (reals truncated); anything else counts as missing.
std::optional<int> numberIn(const std::optional<platform::Value> &value) {
    if (!value || !value->isNumber())
        return std::nullopt;
    if (auto i = value->asInt64())
        return static_cast<int>(std::clamp<int64_t>(*i, -1, 1000));
    if (auto d = value->asDouble())
        return static_cast<int>(std::clamp(*d, -1.0, 1000.0));
    return std::nullopt;
}

} // namespace

Log::Log(std::string name) : logger_(std::move(name)) {
    logger_.setConsoleThreshold(4);
    logger_.setFileThreshold(7);
}

bool Log::accepts(int level) const {
    return level >= 0 && level <= 7 && level <= maximum_ &&
           logger_.enabled(platform::log::levelFromInt(level));
}

void Log::log(int level, std::string_view text) {
    if (level < 0 || level > 7 || level > maximum_)
        return;
    logger_.log(platform::log::levelFromInt(level), text);
}

int processMaximumLevel() {
    namespace prefs = platform::preferences;
    (void)prefs::synchronize(prefs::kGlobalDomain);
    return numberIn(prefs::copyValue(kProcessMaximumLevelKey, prefs::kGlobalDomain))
        .value_or(kDefaultProcessMaximumLevel);
}

Log &registerLog(std::string_view name, int maximumLevel) {
    Log &log = logNamed(
        name, [&] { return maximumLevel; }, true);
    log.setMaximumLevel(maximumLevel);
    return log;
}

Log &registerCustomLog(std::string_view name, std::string_view domain, std::string_view key,
                       int defaultLevel) {
    namespace prefs = platform::preferences;
    (void)prefs::synchronize(domain);
    return registerLog(name, numberIn(prefs::copyValue(key, domain)).value_or(defaultLevel));
}

Log &facilityLog(std::string_view name) { return logNamed(name, processMaximumLevel, false); }

} // namespace Helmkit
