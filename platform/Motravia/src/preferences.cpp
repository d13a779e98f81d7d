// The framework's preference domains, system-wide for the device.
#include <Motravia/preferences.h>

#include <xpc/notify.h>

#include <foundation/preferences.h>

namespace Motravia {

namespace prefs = platform::preferences;

// Reads and writes the framework's preferences, and carries word of a change to the objects that
// watch for it. The three helpers pass the same any-user, current-host scope, so a value written
// by one is looked up in the same place by the others. Setting the allowed flag posts a
// notification, which runs the callback of each MVKMotrelPreferences object built with one.
std::optional<platform::Value> MVKCopyPreference(const char *key, const char *domain) {
    return prefs::copyValue(key, domain, prefs::User::any(), prefs::Host::current());
}

platform::Status MVKSetPreference(const char *key, std::optional<platform::Value> value, const char *domain) {
    return prefs::setValue(key, std::move(value), domain, prefs::User::any(), prefs::Host::current());
}

bool MVKSynchronizePreferences(const char *domain) {
    return prefs::synchronize(domain, prefs::User::any(), prefs::Host::current());
}

// Without a callback nothing is registered, and the object can still be used to read the flag. A
// null queue means the main queue.
MVKMotrelPreferences::MVKMotrelPreferences(std::function<void()> didChange, platform::QueueRef queue) {
    if (!didChange)
        return;
    platform::xpc::notify::registerDispatch(kMVKPreferencesDidChangeNotification, &token_,
                                            queue ? queue : platform::Queue::main(),
                                            [didChange = std::move(didChange)](int) { didChange(); });
}

MVKMotrelPreferences::~MVKMotrelPreferences() {
    if (token_ >= 0)
        platform::xpc::notify::cancel(token_);
}

// Synchronizes first to pick up a value set by another process. A missing value, or one that
// cannot be read as a boolean, counts as allowed, so only a readable false turns the feature off.
bool MVKMotrelPreferences::isMotrelAllowed() const {
    MVKSynchronizePreferences(kMVKPreferencesDomain);
    auto value = MVKCopyPreference(kMVKMotrelAllowedKey, kMVKPreferencesDomain);
    if (!value)
        return true;
    return prefs::readBoolean(*value).value_or(true);
}

platform::Status MVKMotrelPreferences::setMotrelAllowed(bool allowed) {
    auto status = MVKSetPreference(kMVKMotrelAllowedKey, platform::Value(allowed), kMVKPreferencesDomain);
    // Posted only after a successful write, so watchers are not woken for a change that did not
    // happen.
    if (status.ok())
        platform::xpc::notify::post(kMVKPreferencesDidChangeNotification);
    return status;
}

} // namespace Motravia
