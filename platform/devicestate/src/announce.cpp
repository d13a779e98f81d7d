// Announcements (see devicestate/announce.h).
#include <devicestate/announce.h>

#include <xpc/notify.h>

#include <dispatch/queue.h>
#include <foundation/log.h>

namespace devicestate {

namespace notify = platform::xpc::notify;

// Posts a notification by name, first storing a state under it when one is given. Setting the
// state needs a registration, so a short-lived one with an empty handler is made, used and
// cancelled. A failure to register, set or post is logged and answers false; after a failed state
// nothing is posted.
bool announce(const std::string &name, std::optional<uint64_t> state) {
    if (state) {
        // A state belongs to a registration: one held just long enough to set it.
        int token = 0;
        auto status = notify::registerDispatch(name, &token, platform::Queue::global(), [](int) {});
        if (status == notify::NOTIFY_STATUS_OK) {
            status = notify::setState(token, *state);
            notify::cancel(token);
        }
        if (status != notify::NOTIFY_STATUS_OK) {
            platform::log::toSystemLog(platform::log::Level::Error, "devicestate",
                                       "cannot set the state of " + name + ": status " +
                                           std::to_string(status));
            return false;
        }
    }
    // Posted after the state is set, so an observer woken by it finds the new value.
    auto status = notify::post(name);
    if (status != notify::NOTIFY_STATUS_OK) {
        platform::log::toSystemLog(platform::log::Level::Error, "devicestate",
                                   "cannot post " + name + ": status " + std::to_string(status));
        return false;
    }
    return true;
}

} // namespace devicestate
