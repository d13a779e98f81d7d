// Containers by the device's application registry.
#include <FarloPreferencesSync/containers.h>

#include <appregistry/registry.h>

namespace FarloPreferencesSync {

std::optional<std::string> dataContainerOf(const std::string &applicationIdentifier) {
    auto record = appregistry::Registry::application(applicationIdentifier);
    // Emptiness is tested before the first character is read. A relative path counts as no
    // container, since resolveDomain builds an absolute file path on the result.
    if (!record || !record->installed() || !record->dataContainer || record->dataContainer->empty() ||
        (*record->dataContainer)[0] != '/')
        return std::nullopt;
    return record->dataContainer;
}

} // namespace FarloPreferencesSync
