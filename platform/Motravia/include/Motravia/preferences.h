// Whether the in-car feature is allowed on this phone ("MotrelAllowed" in "com.corvane.motravia",
// true when unset), and the domain whose content is not carried to a new device.
//
// Invariants: the setter writes the domain and posts "com.corvane.motravia.preferences.changed";
// every MVKMotrelPreferences with a delegate hears it on its queue and reads the value afresh.
#pragma once

#include <dispatch/queue.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>

namespace Motravia {

inline constexpr const char *kMVKPreferencesDomain = "com.corvane.motravia";
inline constexpr const char *MVKPreferencesNotMigratedDomain = "com.corvane.motravia.notmigrated";
inline constexpr const char *kMVKMotrelAllowedKey = "MotrelAllowed";
inline constexpr const char *kMVKPreferencesDidChangeNotification =
    "com.corvane.motravia.preferences.changed";

// Reads and writes of the framework's domains: system-wide files every process of the device shares.
std::optional<platform::Value> MVKCopyPreference(const char *key, const char *domain);
platform::Status MVKSetPreference(const char *key, std::optional<platform::Value> value, const char *domain);
// Re-reads the domain's file; false when it could not be read.
bool MVKSynchronizePreferences(const char *domain);

class MVKMotrelPreferences {
public:
    // `didChange` (optional) is called on `queue` (main when none) after every change.
    explicit MVKMotrelPreferences(std::function<void()> didChange = nullptr,
                                  platform::QueueRef queue = nullptr);
    ~MVKMotrelPreferences();
    MVKMotrelPreferences(const MVKMotrelPreferences &) = delete;
    MVKMotrelPreferences &operator=(const MVKMotrelPreferences &) = delete;

    bool isMotrelAllowed() const;
    static platform::Status setMotrelAllowed(bool allowed);

private:
    int token_ = -1;
};

} // namespace Motravia
