// The app-lifecycle service: opening an application (optionally without bringing it to the
// foreground) and the pid of a running one. An application runs while it is checked in with
// gantreyd and connected.
#pragma once

#include <gantreyd/protocol.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace Durnip {

// Boolean option: launched without being brought to the foreground.
inline constexpr const char *DRPOpenApplicationOptionKeyActivateSuspended =
    gantreyd::kActivateSuspendedOption;
// Errors of opening: the code is the launch's error number (ENOENT for no installed application).
inline constexpr const char *kDRPErrorDomain = "DRPErrorDomain";

class DRPSystemService {
public:
    using ResultHandler = std::function<void(std::optional<platform::Error> error)>;

    static std::shared_ptr<DRPSystemService> sharedService();

    // The result comes on the service's queue.
    void openApplication(const std::string &identifier, const platform::Value &options,
                         ResultHandler withResult);
    // 0 or less when the application does not run (-1 when gantreyd cannot be reached).
    pid_t pidForApplication(const std::string &identifier);
};

} // namespace Durnip
