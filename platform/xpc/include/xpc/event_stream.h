// Launch event streams: named events matched on notification names. Events come from the launcher's
// configuration (delivered over the check-in, launching the program when it is stopped) or are added
// and removed at run time with {"Notification": name}. One handler per stream; events that arrive
// before the handler is set wait for it.
#pragma once

#include <xpc/message.h>

#include <dispatch/queue.h>
#include <foundation/value.h>

#include <functional>
#include <string>

namespace platform::xpc {

inline constexpr const char *kNotifyMatchingStream = "com.corvane.notifyd.matching";
inline constexpr const char *kDistributedMatchingStream = "com.corvane.distnoted.matching";
// The key of an event dictionary that holds the event's name.
inline constexpr const char *XPC_EVENT_KEY_NAME = "XPCEventName";

class EventStreams {
public:
    using Handler = std::function<void(const Message &event)>;

    static void setHandler(const std::string &stream, QueueRef queue, Handler handler);
    // Matches the notification named by descriptor["Notification"]; false for an unknown stream or a
    // descriptor without a name. Adding a name again replaces it.
    static bool addEvent(const std::string &stream, const std::string &eventName, const Value &descriptor);
    static void removeEvent(const std::string &stream, const std::string &eventName);

    // An event for the stream's handler: {XPC_EVENT_KEY_NAME: eventName, descriptor entries...}.
    static void deliver(const std::string &stream, const std::string &eventName, const Value &descriptor);
};

} // namespace platform::xpc
