// The app-lifecycle service (see Durnip/system_service.h).
#include <Durnip/system_service.h>

#include "service_queue.h"

#include <gantreyd/client.h>

#include <cerrno>
#include <cstring>

using platform::Value;

namespace Durnip {

std::shared_ptr<DRPSystemService> DRPSystemService::sharedService() {
    static const auto shared = std::make_shared<DRPSystemService>();
    return shared;
}

// Options that are not a dictionary are replaced by an empty one, so the launch still goes ahead.
// The identifier is copied into the callback because the caller's string may be gone by the time
// the answer comes.
void DRPSystemService::openApplication(const std::string &identifier, const Value &options,
                                       ResultHandler withResult) {
    gantreyd::Client::shared().callAsync(
        gantreyd::LaunchRequest{identifier, options.isDictionary() ? options : Value::dictionary()},
        detail::serviceQueue(), [identifier, withResult = std::move(withResult)](std::optional<Value> reply) {
            // No reply counts as ESRCH and a reply without an integer result as EINVAL, so only an
            // explicit 0 gives the caller no error.
            const int code =
                reply ? static_cast<int>((*reply)[gantreyd::key::kResult].asInt64().value_or(EINVAL)) : ESRCH;
            if (code == 0) {
                withResult(std::nullopt);
                return;
            }
            withResult(platform::Error::make(kDRPErrorDomain, code,
                                             "cannot open " + identifier + ": " + std::strerror(code)));
        });
}

// Waits for the reply on the calling thread. A reply that carries no integer pid gives 0, which
// keeps it apart from the -1 for no reply.
pid_t DRPSystemService::pidForApplication(const std::string &identifier) {
    auto reply = gantreyd::Client::shared().call(gantreyd::ProcessIdentifierRequest{identifier});
    if (!reply)
        return -1;
    return static_cast<pid_t>((*reply)[gantreyd::key::kProcessIdentifier].asInt64().value_or(0));
}

} // namespace Durnip
