// The registry's options entry and storage controllers.
#include <TrevadShared/registry_access.h>

#include <TrevadShared/logging.h>

#include <registry/block_storage.h>
#include <registry/boot_options.h>
#include <registry/registry.h>

namespace trevad {

// Reads and changes registry entries: it deletes the boot flag from the options entry, finds the
// block storage services, and reads or sets properties on a controller. Failures of the property
// calls are not retried. clearBootFlag releases the handle it opens itself, while releaseEntry is
// there for whoever holds an entry number.
void clearBootFlag() {
    const registry::Handle options = registry::entryFromPath(registry::kBootOptionsEntryPath);
    if (!options) {
        _TVDLog(kLogError, "nvram is not supported on this system");
        return;
    }
    // Deletion is done by a set call: the property key is the delete request and the value names
    // the variable to remove.
    if (auto kr =
            registry::setEntryProperty(options, registry::kDeletePropertyKey, platform::Value(kBootFlag));
        kr != registry::kSuccess)
        _TVDLog(kLogError, "Error clearing nvram key: %s",
                platform::format("kernel return 0x%08x", static_cast<uint32_t>(kr)).c_str());
    // Also reached after a failed deletion, which is only logged.
    registry::release(options);
}

std::optional<std::vector<uint32_t>> trimControllerInstances() {
    return registry::matchingServices(registry::serviceMatching(registry::kBlockStorageClass));
}

int setEraseTrimmedData(uint32_t instance) {
    return registry::setEntryProperty(instance, registry::kEraseTrimmedDataKey, platform::Value(true));
}

std::optional<platform::Value> trimControllerProperties(uint32_t instance) {
    return registry::entryProperty(instance, registry::kBlockStoragePropertiesKey);
}

void releaseEntry(uint32_t entry) { registry::release(entry); }

} // namespace trevad
