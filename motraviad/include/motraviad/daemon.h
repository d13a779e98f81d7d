// The daemon's entry: the language-change exit, the listener and the agent, the launch events, and
// attach handling once the store may be used.
#pragma once

#include <motraviad/service_listener.h>

#include <memory>

namespace motraviad {

inline constexpr const char *kMVKLanguageChangedNotification = "com.corvane.language.changed";

struct MVKDaemon {
    std::shared_ptr<MVKMotraviaServiceAgent> agent;
    std::unique_ptr<MVKServiceListener> listener;
    int languageToken = -1;
};

// Steps 1-5 of the entry; the caller runs the main loop. None when the service cannot be served.
std::unique_ptr<MVKDaemon> startDaemon();

} // namespace motraviad
