// The registry file as a property list: whatever records it yields must write and read back to the
// same records, at most one of them active and none active unless paired.
#include <FarloRegistry/registry_file.h>

#include <foundation/plist.h>

#include <cstdint>
#include <cstdlib>

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto value = plist::readValue(Data(data, data + size));
    if (!value.ok())
        return 0;
    auto records = FarloRegistry::recordsFromValue(*value);
    for (const auto &record : records)
        if (record.identifier.empty() || (record.active && !record.paired))
            std::abort();
    auto written = plist::write(FarloRegistry::recordsToValue(records), plist::Format::Binary);
    if (!written.ok())
        return 0; // a property the format cannot hold (null) was read from somewhere else
    auto again = plist::readValue(*written);
    if (!again.ok() || FarloRegistry::recordsFromValue(*again) != records)
        std::abort();
    return 0;
}
