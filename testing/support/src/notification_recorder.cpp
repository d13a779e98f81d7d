// NotificationRecorder (see testing/notification_recorder.h).
#include <testing/notification_recorder.h>

#include <algorithm>

namespace testing_support {

NotificationRecorder::NotificationRecorder(platform::NotificationCenter &center,
                                           std::optional<std::string> name, const void *object) {
    // The center does the filtering by name and object; whatever it delivers is kept in order of
    // arrival. The callback holds this, so the recorder must not move while registered.
    token_ = center.addObserver(std::move(name), object, [this](const platform::Notification &n) {
        std::lock_guard lock(mutex_);
        notifications_.push_back(n);
    });
}

// Hands out a copy, so a test can walk through it while more notifications arrive.
std::vector<platform::Notification> NotificationRecorder::notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

std::vector<std::string> NotificationRecorder::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto &n : notifications_)
        out.push_back(n.name);
    return out;
}

// Compares whole names, unlike LogCapture's search for fragments: "Saved" does not count
// "DidSaved".
size_t NotificationRecorder::count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(notifications_.begin(), notifications_.end(),
                                             [&](const auto &n) { return n.name == name; }));
}

// Observation goes on, so a test can clear between phases and count only what follows.
void NotificationRecorder::clear() {
    std::lock_guard lock(mutex_);
    notifications_.clear();
}

} // namespace testing_support
