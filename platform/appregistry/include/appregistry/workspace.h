// The workspace: opening applications and URLs, which gantreyd carries out through the application's
// launch service. A URL opens only when an installed application claims its scheme; anything else
// answers NO and is logged there.
#pragma once

#include <foundation/value.h>

#include <string>

namespace appregistry {

class Workspace {
public:
    static Workspace &defaultWorkspace();

    // YES when the application was launched (brought to the foreground).
    bool openApplication(const std::string &identifier,
                         const platform::Value &options = platform::Value::dictionary());
    bool openURL(const std::string &url);
    // A URL of the system's own screens ("prefs:..."); `options` are accepted and not read.
    bool openSensitiveURL(const std::string &url,
                          const platform::Value &options = platform::Value::dictionary());
};

} // namespace appregistry
