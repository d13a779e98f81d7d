/*
 * Holds what the rest of the framework shares: the activity directory, the preferred order,
 * errors, the device sync state and the log. Publishing the device state goes through a system
 * notification that carries a number, which CNYDeviceSyncStateName can put into words.
 */
#include <Concordel/framework.h>

#include <Helmkit/log.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <xpc/notify.h>

#include <mutex>

std::string CNYGetClientListDirectory() { return "/System/Library/Concordel/Activities"; }

// Ordering is optional: a file that cannot be read or parsed, or that holds no array, gives an
// empty list. Entries that are not text are skipped and the others keep their order.
std::vector<std::string> CNYGetPreferredActivityOrdering() {
    std::vector<std::string> labels;
    auto bytes = platform::files::readFile(kCNYPreferredOrderingPath);
    if (!bytes.ok())
        return labels;
    auto list = platform::plist::readValue(*bytes);
    if (!list.ok() || !list->asArray())
        return labels;
    for (const auto &entry : *list->asArray())
        if (const std::string *label = entry.asText())
            labels.push_back(*label);
    return labels;
}

platform::Error CNYErrorForCode(int64_t code) {
    if (code == kCNYErrorActivityTimedOut)
        return platform::Error::make(kCNYErrorDomain, code, "The activity timed out.");
    return platform::Error(kCNYErrorDomain, code);
}

const char *CNYDeviceSyncStateName(uint64_t state) {
    static constexpr const char *kNames[] = {"NoPairedDevice", "NotStarted", "InProgress", "Complete",
                                             "Unknown"};
    // The bound check keeps larger values from reading past the table: 3 gives "Complete", 9 gives
    // "Unknown".
    return state < 5 ? kNames[state] : "Unknown";
}

void CNYSetDeviceSyncState(uint64_t state) {
    static std::mutex mutex;
    // The state is attached to a token, so one registration is kept for the life of the process
    // and reused under the lock.
    static int token = -1;
    std::lock_guard lock(mutex);
    if (!platform::xpc::notify::isValidToken(token) &&
        platform::xpc::notify::registerDispatch(kCNYDeviceSyncStateNotification, &token,
                                                platform::Queue::global(),
                                                [](int) {}) != platform::xpc::notify::NOTIFY_STATUS_OK) {
        CNYLogInitIfNeeded().log(3, "cannot register for com.corvane.concordel.devicesyncstate");
        return;
    }
    // The state is set before the post so that an observer woken by the notification reads the new
    // value.
    platform::xpc::notify::setState(token, state);
    platform::xpc::notify::post(kCNYDeviceSyncStateNotification);
}

Helmkit::Log &CNYLogInitIfNeeded() { return Helmkit::facilityLog(kCNYLogFacility); }
