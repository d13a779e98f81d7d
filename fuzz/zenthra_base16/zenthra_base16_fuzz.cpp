// Fuzz target for the sign-on library's Base16: the decoder on any text, the encoder's round trip.
#include <ZTFEncryption.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    auto decoded = ZTFDecodeBase16(text);
    if (!decoded || decoded->size() > size / 2 + 1)
        std::abort();
    auto encoded = ZTFEncodeBase16(ZTFBytes(data, size));
    auto back = encoded ? ZTFDecodeBase16(*encoded) : std::nullopt;
    if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data))
        std::abort();
    return 0;
}
