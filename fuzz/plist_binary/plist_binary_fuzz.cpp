// Fuzz target for the binary property-list reader: any input gives a value or an error, never an
// out-of-bounds read. A value that writes back as binary must read again to the same written bytes.
#include <foundation/plist.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    platform::Data bytes(data, data + size);
    auto value = platform::plist::readValue(bytes);
    if (!value)
        return 0;
    for (bool wide : {false, true}) {
        auto written =
            platform::plist::write(*value, platform::plist::Format::Binary, {.unsignedAs128 = wide});
        if (!written)
            continue; // e.g. a null marker, which the writer refuses
        auto again = platform::plist::readValue(*written);
        if (!again)
            std::abort();
        auto rewritten =
            platform::plist::write(*again, platform::plist::Format::Binary, {.unsignedAs128 = wide});
        if (!rewritten || *rewritten != *written)
            std::abort();
    }
    return 0;
}
