// Event streams over notifications.
#include <xpc/event_stream.h>

#include <xpc/notify.h>

#include <map>
#include <mutex>
#include <vector>

namespace platform::xpc {

namespace {

// What it takes to undo one registration: `observer` counts when `distributed` is set, `token`
// otherwise.
struct Match {
    bool distributed = false;
    int token = 0;
    uint64_t observer = 0;
};

struct StreamState {
    std::mutex mutex;
    std::map<std::string, std::pair<QueueRef, EventStreams::Handler>> handlers;
    // Events that came while their stream had no handler, in order of arrival.
    std::map<std::string, std::vector<Message>> waiting;
    std::map<std::pair<std::string, std::string>, Match> matches;
};

// Lives for the process: deliveries may still arrive while static destructors run.
StreamState &state() {
    static auto *s = new StreamState;
    return *s;
}

void unmatch(const Match &match) {
    if (match.distributed)
        distributed::removeObserver(match.observer);
    else
        (void)notify::cancel(match.token);
}

} // namespace

void EventStreams::setHandler(const std::string &stream, QueueRef queue, Handler handler) {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    if (!queue)
        queue = Queue::global();
    // An empty handler is stored too; deliver treats it like a missing one, so later events wait
    // again.
    s.handlers[stream] = {queue, handler};
    auto waiting = std::move(s.waiting[stream]);
    s.waiting.erase(stream);
    // Queued while the lock is still held, so the backlog enters the queue ahead of any event that
    // deliver adds for the new handler.
    if (handler)
        for (auto &event : waiting)
            queue->async([handler, event = std::move(event)] { handler(event); });
}

void EventStreams::deliver(const std::string &stream, const std::string &eventName, const Value &descriptor) {
    // A descriptor that is not a dictionary is replaced by an empty one, because the event name
    // has to be set as a key.
    Message event(descriptor.isDictionary() ? descriptor : Value::dictionary());
    event.setString(XPC_EVENT_KEY_NAME, eventName);
    auto &s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.handlers.find(stream);
    if (it == s.handlers.end() || !it->second.second) {
        s.waiting[stream].push_back(std::move(event));
        return;
    }
    // The block owns a copy of the handler, so replacing the handler later does not affect events
    // already queued. It runs without this lock, so a handler may call back into EventStreams.
    it->second.first->async([handler = it->second.second, event = std::move(event)] { handler(event); });
}

bool EventStreams::addEvent(const std::string &stream, const std::string &eventName,
                            const Value &descriptor) {
    const std::string *notification = descriptor["Notification"].asText();
    if (!notification || (stream != kNotifyMatchingStream && stream != kDistributedMatchingStream))
        return false;
    // A stream and event name pair has one registration at most. The old one goes first, so it
    // stays removed even if the new registration fails.
    removeEvent(stream, eventName);
    Match match;
    match.distributed = stream == kDistributedMatchingStream;
    if (match.distributed) {
        match.observer = distributed::addObserver(
            *notification, Queue::global(),
            [stream, eventName, descriptor](const std::string &, const std::string &, const Value &) {
                deliver(stream, eventName, descriptor);
            });
    } else if (notify::registerDispatch(*notification, &match.token, Queue::global(),
                                        [stream, eventName, descriptor](int) {
                                            deliver(stream, eventName, descriptor);
                                        }) != notify::NOTIFY_STATUS_OK) {
        return false;
    }
    // Taken only now, because a notification may arrive during registration and its callback needs
    // the same mutex in deliver.
    std::lock_guard lock(state().mutex);
    state().matches[{stream, eventName}] = match;
    return true;
}

void EventStreams::removeEvent(const std::string &stream, const std::string &eventName) {
    std::optional<Match> match;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().matches.find({stream, eventName});
        if (it == state().matches.end())
            return;
        // Copied out so that unmatch runs after the mutex is released, as delivery callbacks take
        // it too.
        match = it->second;
        state().matches.erase(it);
    }
    unmatch(*match);
}

} // namespace platform::xpc
