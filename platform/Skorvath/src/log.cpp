#include <Skorvath/defaults.h>
#include <Skorvath/log.h>

#include <foundation/logger.h>

#include <map>
#include <memory>
#include <mutex>

namespace {

const platform::Logger &loggerFor(std::string_view category) {
    // Never destroyed: a worker thread still sending while the program returns from main may log,
    // and a map torn down by the exit handlers under it would be read after its end.
    static auto *mutex = new std::mutex;
    static auto *loggers = new std::map<std::string, std::unique_ptr<platform::Logger>, std::less<>>;
    std::lock_guard lock(*mutex);
    auto found = loggers->find(category);
    if (found == loggers->end()) {
        auto logger = std::make_unique<platform::Logger>("com.corvane.Skorvath", std::string(category));
        // The level check is ours; everything that passes it goes to the system log.
        logger->setFileThreshold(7);
        logger->setConsoleThreshold(3);
        found = loggers->emplace(std::string(category), std::move(logger)).first;
    }
    return *found->second;
}

} // namespace

bool SKVLogEnabled(std::string_view, platform::log::Level level) {
    if (level < platform::log::Level::Debug)
        return true;
    return SKVGetDefault("LogLevel", 6).asInt64().value_or(6) >= 7;
}

void SKVLogText(std::string_view category, platform::log::Level level, std::string_view text) {
    loggerFor(category).log(level, text);
}
