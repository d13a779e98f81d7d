// The device's registry entries: its description's "registry" section ({"entries": [...]}, the
// registry files' form), a source of the hardware registry.
#include <hardware/simulator.h>

#include <registry/sources.h>

namespace hardware {

namespace {

std::vector<registry::EntrySpec> entries() {
    std::vector<registry::EntrySpec> specs;
    platform::Value list = section("registry")["entries"];
    if (!list.asArray())
        return specs;
    for (const platform::Value &item : *list.asArray()) {
        if (auto spec = registry::entryFromValue(item))
            specs.push_back(std::move(spec.value()));
    }
    return specs;
}

const bool kRegistered =
    registry::addSource(registry::Source{"hardware-device", &descriptionGeneration, &entries});

} // namespace

} // namespace hardware
