// The seven disk-usage figures from statvfs of the system volume (the device root) and the data
// volume ("/private/var"). When both are one file system, the disk is that file system alone.
#include "disk_usage.h"

#include <Tessivo/device_property.h>

#include <foundation/device_root.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace Tessivo::detail {

namespace {

struct Volume {
    uint64_t capacity = 0;
    uint64_t free = 0;      // blocks free, the reserve included
    uint64_t available = 0; // blocks free to an unprivileged user
    dev_t device = 0;
};

std::optional<Volume> measure(std::string_view devicePath) {
    auto host = platform::device::hostPath(devicePath);
    if (!host)
        return std::nullopt;
    struct statvfs fs {};
    struct stat st {};
    if (::statvfs(host->c_str(), &fs) != 0 || ::stat(host->c_str(), &st) != 0)
        return std::nullopt;
    const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    return Volume{uint64_t(fs.f_blocks) * unit, uint64_t(fs.f_bfree) * unit, uint64_t(fs.f_bavail) * unit,
                  st.st_dev};
}

} // namespace

std::optional<platform::Value> measureDiskUsage() {
    auto system = measure("/");
    auto data = measure("/private/var");
    if (!system || !data)
        return std::nullopt;
    const uint64_t disk = system->device == data->device ? data->capacity : system->capacity + data->capacity;
    const uint64_t reserved = data->free > data->available ? data->free - data->available : 0;
    using platform::Value;
    return Value::dictionary({
        {kTotalSystemCapacityKey, Value::unsignedInteger(system->capacity)},
        {kTotalSystemAvailableKey, Value::unsignedInteger(system->available)},
        {kTotalDataCapacityKey, Value::unsignedInteger(data->capacity)},
        {kTotalDataAvailableKey, Value::unsignedInteger(data->free)},
        {kTotalDiskCapacityKey, Value::unsignedInteger(disk)},
        {kAmountDataReservedKey, Value::unsignedInteger(reserved)},
        {kAmountDataAvailableKey, Value::unsignedInteger(data->available)},
    });
}

} // namespace Tessivo::detail
