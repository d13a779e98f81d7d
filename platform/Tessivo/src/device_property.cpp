// Device properties from their fact file, read on every call.
#include <Tessivo/device_property.h>

#include <Tessivo/fact_file.h>

#include "disk_usage.h"
#include "query_hold.h"

namespace Tessivo {

std::optional<platform::Value> deviceProperty(std::string_view key) {
    // The hold comes before the read, so a held query answers with what the list holds at its
    // release.
    detail::passHold();
    auto entries = readFactFile(kDevicePropertiesPath);
    if (entries)
        if (auto it = entries->find(key); it != entries->end())
            return it->second;
    // A stored "DiskUsage" has already returned above, whatever its kind.
    if (key == kDiskUsageKey)
        return detail::measureDiskUsage();
    return std::nullopt;
}

std::optional<uint64_t> uint64Property(std::string_view key) {
    auto value = deviceProperty(key);
    if (!value || !value->isInteger())
        return std::nullopt;
    if (auto u = value->asUInt64())
        return *u;
    // Only an integer without an unsigned form gets here; the cast works modulo 2^64, so -1
    // becomes 0xffffffffffffffff.
    return static_cast<uint64_t>(*value->asInt64());
}

} // namespace Tessivo
