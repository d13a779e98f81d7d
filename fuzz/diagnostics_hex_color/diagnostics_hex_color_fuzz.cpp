// Fuzz target: the bytes as hexadecimal colour text. The colour is black, or every channel lies in
// [0, 255/256] with alpha 1.
#include <VKRHexColor.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Panelry::Color c =
        Diagnostics::colorWithHexValue(std::string_view(reinterpret_cast<const char *>(data), size));
    if (c.alpha != 1)
        std::abort();
    for (double channel : {c.red, c.green, c.blue})
        if (!(channel >= 0 && channel <= 255.0 / 256))
            std::abort();
    return 0;
}
