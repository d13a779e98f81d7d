// Fuzz target for principal strings: any text either changes nothing or gives a principal whose
// own principal string reads back to the same parts.
#include <ZTFPrincipal.h>

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    auto principal = ZTFPrincipal::principalWithPrincipalString(text);
    (void)principal->description();
    if (auto string = principal->principalString()) {
        auto again = ZTFPrincipal::principalWithPrincipalString(*string);
        if (again->realm() != principal->realm() ||
            ZTFPrincipal::escapeUserName(again->userName().value_or("")) !=
                ZTFPrincipal::escapeUserName(principal->userName().value_or("")))
            std::abort();
    }
    return 0;
}
