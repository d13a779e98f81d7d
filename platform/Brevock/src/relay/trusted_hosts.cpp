// The trusted-host list, read afresh for each host so that a change needs no restart.
#include <Brevock/relay.h>

#include <foundation/files.h>
#include <foundation/plist.h>

namespace Brevock {

bool isTrustedHost(const std::string &hostID) {
    if (hostID.empty())
        return false;
    auto bytes = platform::files::readFile(kTrustedHostsPath);
    if (!bytes.ok())
        return false;
    auto list = platform::plist::readValue(*bytes);
    if (!list.ok() || !list->isArray())
        return false;
    for (const auto &entry : *list->asArray())
        if (entry.asText() && *entry.asText() == hostID)
            return true;
    return false;
}

} // namespace Brevock
