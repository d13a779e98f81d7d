// Containers from the device's application list "/var/db/device/applications.plist": a dictionary
// from application identifier to its record, whose "DataContainer" names the container.
#include <FarloPreferencesSync/containers.h>

#include <foundation/files.h>
#include <foundation/plist.h>

namespace FarloPreferencesSync {

using namespace platform;

std::optional<std::string> dataContainerOf(const std::string &applicationIdentifier) {
    auto bytes = files::readFile("/var/db/device/applications.plist");
    if (!bytes.ok())
        return std::nullopt;
    auto list = plist::readValue(*bytes);
    if (!list.ok())
        return std::nullopt;
    const std::string *container = (*list)[applicationIdentifier]["DataContainer"].asText();
    if (!container || container->empty() || (*container)[0] != '/')
        return std::nullopt;
    return *container;
}

} // namespace FarloPreferencesSync
