// The system-log excerpt of a report.
#include "hooks.h"

#include <Faultscribe/error_report.h>

#include <foundation/log_store.h>

#include <algorithm>
#include <mutex>

namespace Faultscribe {

namespace {

constexpr const char *kRecordTemplate = "$((Time)(J.3)) $(Sender)[$(PID)]: <$((Level)(str))> $Message";

// The caller and the guarded step share one of these through a shared_ptr, so a step left running
// after the wait has ended still writes to live memory. The mutex covers text.
struct Excerpt {
    std::mutex mutex;
    std::string text;
};

// Collects the lines without the lock and takes it just for the final append, so a slow store does
// not keep the caller waiting on the mutex.
void readInto(Excerpt &excerpt, pid_t pid, const std::string &prefix) {
    hooks::step("syslog");
    platform::log::store::Query query;
    // A pid of 0 adds no condition, so the query is not narrowed to one process.
    if (pid != 0) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", pid);
        query.conditions.push_back(
            {platform::log::store::kPIDKey, platform::log::store::Match::Equal, number});
    }
    // A store in files gives its newest matches, walked from the end so they come out oldest first.
    std::vector<std::string> lines;
    if (platform::log::store::storeMode() == platform::log::store::StoreMode::Files) {
        query.direction = platform::log::store::Direction::Backward;
        query.limit = kFileSyslogLimit;
    }
    auto records = platform::log::store::match(query);
    auto add = [&lines](const platform::log::store::Record &record) {
        lines.push_back(platform::log::store::formatRecord(record, kRecordTemplate,
                                                           platform::log::store::TimeStyle::Local) +
                        "\n");
    };
    if (query.direction == platform::log::store::Direction::Backward)
        std::for_each(records.rbegin(), records.rend(), add);
    else
        std::for_each(records.begin(), records.end(), add);
    std::lock_guard lock(excerpt.mutex);
    excerpt.text += prefix;
    if (lines.empty())
        excerpt.text += "None found\n";
    for (const auto &line : lines)
        excerpt.text += line;
}

} // namespace

// Gives an empty string on other installs. Once the latch is set, later calls start no step and
// give a bare newline.
std::string CorvaneErrorReport::syslogForPid(pid_t pid, const std::string &prefix) {
    if (!isInternalOrCarrierInstall())
        return {};
    auto excerpt = std::make_shared<Excerpt>();
    excerpt->text.reserve(1024);
    std::string out;
    if (!timeoutLatched()) {
        // The lambda copies pid and prefix because it may outlive this call; references would
        // dangle after a time-out.
        bool late = executeWithTimeout(3000, [excerpt, pid, prefix] { readInto(*excerpt, pid, prefix); });
        if (late) {
            hooks::setLatch();
            // A late step may still be appending, so its text is left untouched here.
            return "\nTimeout reading syslog\n\n";
        }
        std::lock_guard lock(excerpt->mutex);
        out = excerpt->text;
    }
    return out + "\n";
}

} // namespace Faultscribe
