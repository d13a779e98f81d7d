// Fuzz target for hexadecimal byte strings and the yes/no and integer readings of texts.
#include <ZTFUtilities.h>

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    auto bytes = ZTFDataCreateFromByteString(text);
    if (bytes.has_value() != (size % 2 == 0) || (bytes && bytes->size() != size / 2))
        std::abort();
    if (bytes && ZTFDataCreateFromByteString(ZTFDataCreateByteString(*bytes)) != bytes)
        std::abort();
    (void)ZTFStringGetBooleanValue(text);
    int64_t number = 0;
    if (!ZTFConvertCFTypeToInteger(platform::Value(std::string(text)), &number))
        std::abort();
    return 0;
}
