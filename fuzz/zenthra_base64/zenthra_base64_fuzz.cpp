// Fuzz target for the sign-on library's Base64: the lenient decoder on any text, and the encoder's
// round trip on any bytes.
#include <ZTFEncryption.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    auto decoded = ZTFDecodeBase64(text);
    if (decoded && decoded->size() > size)
        std::abort();
    auto encoded = ZTFEncodeBase64(ZTFBytes(data, size));
    if (size == 0) {
        if (encoded)
            std::abort();
        return 0;
    }
    auto back = encoded ? ZTFDecodeBase64(*encoded) : std::nullopt;
    if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data))
        std::abort();
    return 0;
}
