// Application-state notifications (see Gantrey/application_state.h).
#include <Gantrey/application_state.h>

#include <gantreyd/client.h>

#include <foundation/notification_center.h>

#include <cerrno>
#include <mutex>

using platform::Value;

namespace Gantrey {

namespace {

// Zero in both numbers means not started. The mutex is held for the whole of a start or stop, so
// the two cannot interleave.
struct Subscription {
    std::mutex mutex;
    uint64_t kept = 0;
    uint64_t handler = 0;
};

Subscription &subscription() {
    static Subscription instance;
    return instance;
}

// The handler receives other gantreyd events too, so it passes on just those with the
// application-state name and a dictionary of information.
void post(const Value &event) {
    if (event[gantreyd::key::kEvent].textOr() != gantreyd::kApplicationStateEvent)
        return;
    const Value &info = event[gantreyd::key::kInfo];
    if (!info.isDictionary())
        return;
    platform::NotificationCenter::defaultCenter().post(kGNTApplicationStateChangedNotification, nullptr,
                                                       info);
}

} // namespace

platform::Status startApplicationStateNotifications() {
    Subscription &s = subscription();
    std::lock_guard lock(s.mutex);
    if (s.kept)
        return {};
    auto &client = gantreyd::Client::shared();
    // Added before subscribing, so an event that arrives as soon as the subscription begins finds
    // its handler.
    s.handler = client.addEventHandler(post);
    auto [kept, reply] = client.keep(gantreyd::SubscribeRequest{});
    // Without a reply the kept request is dropped and the handler removed, which leaves the state
    // as it was before the call and lets a later start try again.
    if (!reply) {
        client.drop(kept);
        client.removeEventHandler(s.handler);
        s.handler = 0;
        return platform::Error::make(platform::kPOSIXErrorDomain, ESRCH, "gantreyd cannot be reached");
    }
    s.kept = kept;
    return {};
}

void stopApplicationStateNotifications() {
    Subscription &s = subscription();
    std::lock_guard lock(s.mutex);
    auto &client = gantreyd::Client::shared();
    if (s.kept)
        client.drop(s.kept);
    if (s.handler)
        client.removeEventHandler(s.handler);
    // Cleared so that a second stop does nothing and a new start subscribes afresh.
    s.kept = s.handler = 0;
}

} // namespace Gantrey
