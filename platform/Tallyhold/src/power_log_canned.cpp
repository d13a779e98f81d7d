// Canned power-log answers a test can set per query name; while one is set the module is not asked.
#include "power_log_loader.h"

#include <map>
#include <mutex>
#include <string>

namespace Tallyhold::detail {

namespace {

struct Canned {
    std::mutex mutex;
    std::map<std::string, std::optional<platform::Value::Dictionary>, std::less<>> answers;
};

Canned &canned() {
    static auto *shared = new Canned;
    return *shared;
}

} // namespace

std::optional<std::optional<platform::Value::Dictionary>> cannedPowerLogAnswer(std::string_view name) {
    Canned &c = canned();
    std::lock_guard lock(c.mutex);
    auto found = c.answers.find(name);
    if (found == c.answers.end())
        return std::nullopt;
    return found->second;
}

void setCannedPowerLogAnswer(std::string_view name, std::optional<platform::Value::Dictionary> answer) {
    Canned &c = canned();
    std::lock_guard lock(c.mutex);
    c.answers[std::string(name)] = std::move(answer);
}

void clearCannedPowerLogAnswers() {
    Canned &c = canned();
    std::lock_guard lock(c.mutex);
    c.answers.clear();
}

} // namespace Tallyhold::detail
