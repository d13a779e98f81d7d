// Fuzz target for keyed-archive decoding under a typical allow-list: any input gives a value or an
// error. A decoded value must archive again and decode to the same archive bytes.
#include <foundation/keyed_archive.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    platform::Data bytes(data, data + size);
    const std::set<std::string> allowed = {"array", "dictionary", "set", "url", "uuid", "error", "Record"};
    for (const char *expected : {"Record", "dictionary", "array", "error"}) {
        auto value = platform::archive::unarchive(bytes, {expected, allowed});
        if (!value)
            continue;
        auto archived = platform::archive::archive(*value);
        if (!archived)
            std::abort();
        auto again = platform::archive::unarchive(*archived, {expected, allowed});
        if (!again)
            std::abort();
        auto rearchived = platform::archive::archive(*again);
        if (!rearchived || *rearchived != *archived)
            std::abort();
    }
    return 0;
}
