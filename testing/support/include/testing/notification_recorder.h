// NotificationRecorder: observes a centre (every name, or one) and keeps what was posted, for tests.
//
// Invariants: thread-safe; notifications are kept in delivery order; it stops observing when it
// is destroyed.
#pragma once

#include <foundation/notification_center.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class NotificationRecorder {
public:
    explicit NotificationRecorder(
        platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter(),
        std::optional<std::string> name = std::nullopt, const void *object = nullptr);

    std::vector<platform::Notification> notifications() const;
    std::vector<std::string> names() const;
    size_t count(std::string_view name) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<platform::Notification> notifications_;
    platform::ObserverToken token_;
};

} // namespace testing_support
