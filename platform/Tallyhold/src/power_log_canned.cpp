// Canned power-log answers a test can set per query name, and "SafeLogFile" under a test's control;
// while either is set the module is not asked.
#include "power_log_loader.h"

#include <Tallyhold/power_log.h>

#include <map>
#include <mutex>
#include <string>

namespace Tallyhold::detail {

namespace {

// Both seams under one mutex. A name mapped to nullopt is a real answer, "none", unlike a name
// that is absent. std::less<> lets find() take a string_view without building a string.
struct Canned {
    std::mutex mutex;
    std::map<std::string, std::optional<platform::Value::Dictionary>, std::less<>> answers;
    std::optional<SafeLogFileControl> safeLogFile;
};

// Allocated once and never freed, so a query made while static objects are being destroyed still
// finds it.
Canned &canned() {
    static auto *shared = new Canned;
    return *shared;
}

// "SafeLogFile" as the control says: the service writes the snapshot as the module would.
std::optional<platform::Value::Dictionary>
controlledSafeLogFile(const SafeLogFileControl &control,
                      const std::optional<platform::Value::Dictionary> &parameters) {
    platform::Value given = parameters ? platform::Value(*parameters) : platform::Value();
    const platform::Value *path = given.find(powerlog::kPathKey);
    // The write comes before the answer is chosen and its status is dropped, so RequestedPath
    // still names the path when no snapshot could be made.
    if (control.writesSnapshot && path && path->asText())
        (void)powerlog::service::writeSafeLogFile(*path->asText());
    switch (control.answer) {
    case SafeLogFileControl::Answer::RequestedPath:
        if (!path)
            return std::nullopt;
        return platform::Value::Dictionary{{powerlog::kPathKey, *path}};
    case SafeLogFileControl::Answer::OtherPath:
        return platform::Value::Dictionary{{powerlog::kPathKey, platform::Value(control.otherPath)}};
    case SafeLogFileControl::Answer::None:
        break;
    }
    return std::nullopt;
}

} // namespace

// The outer optional says whether a seam took the query: empty sends query() on to the module,
// while one holding nullopt ends it with no answer. A canned answer for "SafeLogFile" wins over
// the control.
std::optional<std::optional<platform::Value::Dictionary>>
cannedPowerLogAnswer(std::string_view name, const std::optional<platform::Value::Dictionary> &parameters) {
    std::optional<SafeLogFileControl> control;
    {
        Canned &c = canned();
        std::lock_guard lock(c.mutex);
        auto found = c.answers.find(name);
        if (found != c.answers.end())
            return found->second;
        // Copied out so that the snapshot, which opens and copies a store, is written after the
        // mutex is released.
        control = c.safeLogFile;
    }
    if (control && name == powerlog::kSafeLogFile)
        return controlledSafeLogFile(*control, parameters);
    return std::nullopt;
}

void setCannedPowerLogAnswer(std::string_view name, std::optional<platform::Value::Dictionary> answer) {
    Canned &c = canned();
    std::lock_guard lock(c.mutex);
    c.answers[std::string(name)] = std::move(answer);
}

void setSafeLogFileControl(std::optional<SafeLogFileControl> control) {
    Canned &c = canned();
    std::lock_guard lock(c.mutex);
    c.safeLogFile = std::move(control);
}

void clearCannedPowerLogAnswers() {
    Canned &c = canned();
    std::lock_guard lock(c.mutex);
    c.answers.clear();
    c.safeLogFile.reset();
}

} // namespace Tallyhold::detail
