// devicectl watch: prints the device's notifications as they come, one line each, until ended:
// "lock_status <state>", "first_unlock", "lockstate <state>", "tamsk.trevad" and
// "application <identifier> pid <pid> state <state> extension <n>". It prints "watching" once it
// listens.
#include "command.h"

#include <Dormath/key_bag.h>
#include <Gantrey/application_state.h>
#include <Gantrey/lock_screen.h>
#include <Tamsk/profile_connection.h>

#include <xpc/notify.h>

#include <dispatch/queue.h>
#include <dispatch/semaphore.h>
#include <foundation/notification_center.h>

#include <mutex>

using platform::Value;

namespace gantreyd::devicectl {

namespace {

namespace notify = platform::xpc::notify;

// Turns system notifications into lines of text until the process is ended from outside. The
// calling thread registers for the named notifications and for application state changes, then
// blocks, while the callbacks print from one serial queue. Both sides share the print helper,
// whose mutex keeps lines whole. A failed named registration ends the command, but a failed start
// of application states does not.
int watch(const Invocation &i) {
    auto queue = platform::Queue::serial("devicectl.watch");
    // Held by a shared pointer because print is copied into the callbacks and a std::mutex cannot
    // be copied.
    auto printer = std::make_shared<std::mutex>();
    auto print = [&i, printer](const std::string &text) {
        std::lock_guard lock(*printer);
        i.line(text);
    };
    struct Watched {
        const char *name;
        const char *label;
        bool withState;
    } watched[] = {
        {Dormath::kDMHLockStatusNotification, "lock_status", true},
        {Dormath::kDMHFirstUnlockNotification, "first_unlock", false},
        {Gantrey::kGNTLockStateNotification, "lockstate", true},
        {Tamsk::kTamskTrevadNotification, "tamsk.trevad", false},
    };
    for (const auto &w : watched) {
        int token = 0;
        // The state is fetched when the callback runs, so the number is the one current then. If
        // the fetch fails, the bare label is printed, for example "lockstate" instead of
        // "lockstate 1".
        auto status = notify::registerDispatch(w.name, &token, queue, [w, print](int t) {
            uint64_t state = 0;
            if (w.withState && notify::getState(t, &state) == notify::NOTIFY_STATUS_OK)
                print(std::string(w.label) + " " + std::to_string(state));
            else
                print(w.label);
        });
        if (status != notify::NOTIFY_STATUS_OK)
            return i.fail(std::string("cannot watch ") + w.name + ": status " + std::to_string(status));
    }
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        Gantrey::kGNTApplicationStateChangedNotification, nullptr,
        [print](const platform::Notification &n) {
            const Value &info = n.userInfo;
            // A number that asInt64 cannot give prints as 0, so the line keeps its shape.
            print("application " + info[Gantrey::kGNTApplicationStateDisplayIDKey].textOr() + " pid " +
                  std::to_string(info[Gantrey::kGNTApplicationStateProcessIDKey].asInt64().value_or(0)) +
                  " state " + std::to_string(info[Gantrey::kGNTApplicationStateKey].asInt64().value_or(0)) +
                  " extension " +
                  std::to_string(info[Gantrey::kDRPApplicationStateExtensionKey].asInt64().value_or(0)));
        },
        queue);
    // The observer is added before this start, so that changes posted right after it are not
    // missed.
    if (auto started = Gantrey::startApplicationStateNotifications(); !started.ok())
        i.err << "devicectl: no application states: " << started.error().localizedDescription() << std::endl;
    print("watching");
    // Nothing signals this semaphore, so the wait keeps the process alive for the callbacks.
    platform::Semaphore forever;
    forever.wait();
    return 0;
}

} // namespace

std::vector<CommandEntry> watchCommands() { return {{"watch", "watch", watch}}; }

} // namespace gantreyd::devicectl
