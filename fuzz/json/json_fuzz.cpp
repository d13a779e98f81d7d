// Fuzz target for the JSON reader. Whatever it accepts must write back, and the written text must read
// again and write identically (writing is a fixed point after one round).
#include <foundation/json.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    for (bool fragments : {false, true}) {
        auto value = platform::json::read(text, {.allowFragments = fragments});
        if (!value)
            continue;
        auto written = platform::json::write(*value, {.pretty = size % 2 == 0});
        if (!written)
            std::abort();
        auto again = platform::json::read(*written, {.allowFragments = true});
        if (!again)
            std::abort();
        auto rewritten = platform::json::write(*again, {.pretty = size % 2 == 0});
        if (!rewritten || *rewritten != *written)
            std::abort();
    }
    return 0;
}
