// Notification ports and general-interest notifications: an entry's change goes to every live
// notification on it, through its port's queue.
#include "tree.h"

namespace registry {

namespace {

// Tells registered callbacks that an entry has changed. addInterestNotification() ties a callback
// to an entry and a port, and notifyInterest() picks the live notifications of an entry and posts
// a block to each one's queue. The handle table owns the notifications while the shared list holds
// weak pointers, so releasing the last reference ends a notification, and a later pass drops its
// record.
struct PortObject : detail::Object {
    std::mutex mutex;
    platform::QueueRef queue;
    bool destroyed = false;
};

// The entry is only compared by address. The retained service handle keeps that entry's tree
// alive, so the address cannot pass to another entry while the notification exists.
struct NotificationObject : detail::Object {
    const detail::Entry *entry = nullptr;
    Handle service = 0; // retained for the notification's life
    std::shared_ptr<PortObject> port;
    InterestCallback callback;
    ~NotificationObject() override { release(service); }
};

struct Interests {
    std::mutex mutex;
    std::vector<std::weak_ptr<NotificationObject>> list;
};

Interests &interests() {
    static Interests *i = new Interests;
    return *i;
}

} // namespace

Handle notificationPortCreate() { return detail::addHandle(std::make_shared<PortObject>()); }

void notificationPortSetQueue(Handle port, platform::QueueRef queue) {
    if (auto object = detail::objectAs<PortObject>(port)) {
        std::lock_guard lock(object->mutex);
        object->queue = std::move(queue);
    }
}

void notificationPortDestroy(Handle port) {
    auto object = detail::objectAs<PortObject>(port);
    if (!object)
        return;
    {
        std::lock_guard lock(object->mutex);
        object->destroyed = true;
        // Notifications share the port and can outlive its handle; taking the queue away is what
        // stops further messages to them.
        object->queue.reset();
    }
    release(port);
}

KernReturn addInterestNotification(Handle port, Handle service, std::string_view interestType,
                                   InterestCallback callback, Handle &notification) {
    notification = 0;
    auto portObject = detail::objectAs<PortObject>(port);
    auto entry = detail::entryFor(service);
    if (!portObject || !entry || interestType != kGeneralInterest || !callback)
        return kBadArgument;
    auto object = std::make_shared<NotificationObject>();
    object->entry = entry.get();
    // This reference is the one the notification's destructor gives back, so the caller may
    // release its own service handle at once.
    retain(service);
    object->service = service;
    object->port = portObject;
    object->callback = std::move(callback);
    {
        Interests &i = interests();
        std::lock_guard lock(i.mutex);
        i.list.push_back(object);
    }
    notification = detail::addHandle(std::move(object));
    return kSuccess;
}

namespace detail {

void notifyInterest(const Entry *entry, uint32_t messageType) {
    // Notifications are gathered under the list's lock and served after it is dropped, so that
    // lock is not held while a port is locked or a block is posted.
    std::vector<std::shared_ptr<NotificationObject>> live;
    {
        Interests &i = interests();
        std::lock_guard lock(i.mutex);
        for (auto it = i.list.begin(); it != i.list.end();) {
            auto object = it->lock();
            if (!object) {
                it = i.list.erase(it);
                continue;
            }
            if (object->entry == entry)
                live.push_back(std::move(object));
            ++it;
        }
    }
    for (const auto &object : live) {
        platform::QueueRef queue;
        {
            std::lock_guard lock(object->port->mutex);
            queue = object->port->queue;
        }
        // With no queue set, or after the port was destroyed, the message is dropped and not kept
        // for later.
        if (!queue)
            continue;
        // A notification released before its turn on the queue hears nothing.
        std::weak_ptr<NotificationObject> weak = object;
        queue->async([weak, messageType] {
            // The strong pointer keeps the notification, and with it the service handle passed on,
            // alive until the callback returns.
            if (auto alive = weak.lock())
                alive->callback(alive->service, messageType);
        });
    }
}

} // namespace detail

} // namespace registry
