// Launches through gantreyd (see Gantrey/launch.h).
#include <Gantrey/launch.h>

#include <gantreyd/client.h>
#include <gantreyd/protocol.h>

#include <cerrno>
#include <cstring>

using platform::Value;

namespace Gantrey {

int GNTLaunchApplicationWithIdentifier(const std::string &identifier, bool suspended) {
    Value options = Value::dictionary();
    // The option is sent just for a suspended launch; for the foreground the dictionary stays
    // empty.
    if (suspended)
        options.set(gantreyd::kActivateSuspendedOption, true);
    auto reply = gantreyd::Client::shared().call(gantreyd::LaunchRequest{identifier, options});
    if (!reply)
        return ESRCH;
    // No reply at all is ESRCH above; a reply without an integer result becomes EINVAL, so it
    // cannot be taken for success.
    return static_cast<int>((*reply)[gantreyd::key::kResult].asInt64().value_or(EINVAL));
}

std::string GNTApplicationLaunchErrorString(int error) { return std::strerror(error); }

} // namespace Gantrey
