// Notification centres: the process's default centre and private ones. Observers register for a
// name (or every name) and an object (or any object), optionally with a queue to deliver on.
//
// Invariants:
// - post() runs the direct observers synchronously on the poster's thread, in registration order.
// - An observer with a queue gets the notification through that queue's async(): the poster never
//   waits for it; when the poster already runs on that queue the observer runs inline, in order.
// - Once remove() (or the token's destruction) returns, the observer is never called again, even by
//   a post already in progress or a delivery already queued. Removal may happen inside an observer;
//   removal from another thread waits for a call in progress, so an observer must never wait for
//   the thread that removes it.
// - No lock of the centre is held while an observer runs, so observers may post, add and remove.
#pragma once

#include <foundation/value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Queue;

struct Notification {
    std::string name;
    // The posting object, compared by identity only; never dereferenced by the centre.
    const void *object = nullptr;
    Value userInfo; // null or a dictionary
};

using NotificationBlock = std::function<void(const Notification &)>;

class NotificationCenter;

// Removes its observer when destroyed (or on remove()). Movable, not copyable.
class ObserverToken {
public:
    ObserverToken() = default;
    ~ObserverToken() { remove(); }
    ObserverToken(ObserverToken &&other) noexcept;
    ObserverToken &operator=(ObserverToken &&other) noexcept;
    ObserverToken(const ObserverToken &) = delete;
    ObserverToken &operator=(const ObserverToken &) = delete;

    void remove();
    bool active() const { return static_cast<bool>(entry_); }

    struct Entry;

private:
    friend class NotificationCenter;
    explicit ObserverToken(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
};

class NotificationCenter {
public:
    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    static NotificationCenter &defaultCenter();

    // `name` nullopt: every name; `object` nullptr: any object; `queue` nullptr: the poster's thread.
    [[nodiscard]] ObserverToken addObserver(std::optional<std::string> name, const void *object,
                                            NotificationBlock block, std::shared_ptr<Queue> queue = nullptr);

    void post(const Notification &notification);
    void post(std::string name, const void *object = nullptr, Value userInfo = {});

    size_t observerCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform
