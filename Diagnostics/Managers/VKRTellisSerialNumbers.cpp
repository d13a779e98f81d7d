/*
 * Walks the shared paired-device registry and collects the usable serials; skipped devices leave
 * no placeholder, so a position in the result need not match the registry's.
 */
#include "VKRTellisSerialNumbers.h"

#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry.h>

namespace Diagnostics {

std::vector<std::string> getTellisSerialNumbers() {
    std::vector<std::string> serials;
    for (const auto &device : FarloRegistry::FRPairedDeviceRegistry::sharedInstance().getDevices()) {
        const auto serial = device->valueForProperty(FarloRegistry::FRDevicePropertySerialNumber);
        if (serial && serial->asText() && !serial->asText()->empty())
            serials.push_back(*serial->asText());
    }
    return serials;
}

} // namespace Diagnostics
