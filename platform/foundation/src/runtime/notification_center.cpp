// Notification centres. A post copies the observer list under the centre's lock and calls each
// matching observer outside it. Each observer entry has its own recursive mutex, held while it
// runs and taken by removal, so a removal returns only when the observer is not running (unless the
// observer removes itself, which the recursive mutex allows) and a removed observer is never
// called, whether the post that reaches it is in progress or queued.
#include <foundation/notification_center.h>

#include <dispatch/queue.h>

#include <algorithm>

namespace platform {

struct NotificationCenter::State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<ObserverToken::Entry>> observers;
};

struct ObserverToken::Entry {
    std::optional<std::string> name;
    const void *object = nullptr;
    NotificationBlock block;
    std::shared_ptr<Queue> queue;
    std::weak_ptr<NotificationCenter::State> center;
    std::recursive_mutex callMutex;
    bool removed = false;

    bool matches(const Notification &n) const {
        return (!name || *name == n.name) && (!object || object == n.object);
    }
    void call(const Notification &n) {
        std::lock_guard lock(callMutex);
        if (!removed)
            block(n);
    }
};

ObserverToken::ObserverToken(ObserverToken &&other) noexcept : entry_(std::move(other.entry_)) {}

ObserverToken &ObserverToken::operator=(ObserverToken &&other) noexcept {
    if (this != &other) {
        remove();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void ObserverToken::remove() {
    auto entry = std::move(entry_);
    if (!entry)
        return;
    if (auto center = entry->center.lock()) {
        std::lock_guard lock(center->mutex);
        std::erase(center->observers, entry);
    }
    std::lock_guard call(entry->callMutex);
    entry->removed = true;
    entry->block = nullptr; // drops what the block captured now, not when the last queued copy runs
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter &NotificationCenter::defaultCenter() {
    static NotificationCenter *center = new NotificationCenter; // lives for the process
    return *center;
}

ObserverToken NotificationCenter::addObserver(std::optional<std::string> name, const void *object,
                                              NotificationBlock block, std::shared_ptr<Queue> queue) {
    auto entry = std::make_shared<ObserverToken::Entry>();
    entry->name = std::move(name);
    entry->object = object;
    entry->block = std::move(block);
    entry->queue = std::move(queue);
    entry->center = state_;
    std::lock_guard lock(state_->mutex);
    state_->observers.push_back(entry);
    return ObserverToken(std::move(entry));
}

void NotificationCenter::post(const Notification &notification) {
    std::vector<std::shared_ptr<ObserverToken::Entry>> observers;
    {
        std::lock_guard lock(state_->mutex);
        observers = state_->observers;
    }
    for (auto &entry : observers) {
        if (!entry->matches(notification))
            continue;
        if (!entry->queue || entry->queue->isCurrent()) {
            entry->call(notification);
        } else {
            entry->queue->async([entry, notification] { entry->call(notification); });
        }
    }
}

void NotificationCenter::post(std::string name, const void *object, Value userInfo) {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->observers.size();
}

} // namespace platform
