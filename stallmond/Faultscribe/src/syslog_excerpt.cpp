// The system-log excerpt of a report. The file store is read forwards and its last 256 matches
// kept, which gives what a backward walk of at most 256 turned the right way round gives.
#include "hooks.h"

#include <Faultscribe/error_report.h>

#include <foundation/log_store.h>

#include <deque>
#include <mutex>

namespace Faultscribe {

namespace {

std::string recordLine(const platform::log::store::Record &record) {
    std::string time;
    if (record.time) {
        char *end = nullptr;
        double seconds = std::strtod(record.time->c_str(), &end);
        if (end && *end == '\0')
            time = localTime(platform::Date::fromUnixSeconds(seconds), "%Y-%m-%d %H:%M:%S.%F", true);
    }
    return time + " " + record.sender.value_or("") + "[" + record.pid.value_or("") + "]: <" +
           record.level.value_or("") + "> " + record.message.value_or("") + "\n";
}

struct Excerpt {
    std::mutex mutex;
    std::string text;
};

void readInto(Excerpt &excerpt, pid_t pid, const std::string &prefix) {
    hooks::step("syslog");
    platform::log::store::Query query;
    if (pid != 0) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", pid);
        query.conditions.push_back(
            {platform::log::store::kPIDKey, platform::log::store::Match::Equal, number});
    }
    std::deque<std::string> lines;
    (void)platform::log::store::search(query, [&](const platform::log::store::Record &record) {
        lines.push_back(recordLine(record));
        if (lines.size() > kFileSyslogLimit)
            lines.pop_front();
        return true;
    });
    std::lock_guard lock(excerpt.mutex);
    excerpt.text += prefix;
    if (lines.empty())
        excerpt.text += "None found\n";
    for (const auto &line : lines)
        excerpt.text += line;
}

} // namespace

std::string CorvaneErrorReport::syslogForPid(pid_t pid, const std::string &prefix) {
    if (!isInternalOrCarrierInstall())
        return {};
    auto excerpt = std::make_shared<Excerpt>();
    excerpt->text.reserve(1024);
    std::string out;
    if (!timeoutLatched()) {
        bool late = executeWithTimeout(3000, [excerpt, pid, prefix] { readInto(*excerpt, pid, prefix); });
        if (late) {
            hooks::setLatch();
            return "\nTimeout reading syslog\n\n";
        }
        std::lock_guard lock(excerpt->mutex);
        out = excerpt->text;
    }
    return out + "\n";
}

} // namespace Faultscribe
