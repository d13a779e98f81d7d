// Fuzz target for Base64: both decoders on arbitrary text, and the strict round trips both ways.
#include <foundation/base64.h>

#include <cstdlib>
#include <string_view>

namespace {
void check(bool ok) {
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using platform::Base64Decoding;
    std::string_view text(reinterpret_cast<const char *>(data), size);

    auto strict = platform::base64Decode(text);
    auto lenient = platform::base64Decode(text, Base64Decoding::IgnoreUnknownCharacters);
    if (strict) {
        // Strict input is canonical: it re-encodes to itself and the lenient decoder agrees.
        check(platform::base64Encode(*strict) == text);
        check(lenient && *lenient == *strict);
    }
    std::span<const uint8_t> bytes(data, size);
    auto encoded = platform::base64Encode(bytes);
    auto back = platform::base64Decode(encoded);
    check(back && back->size() == size && std::equal(back->begin(), back->end(), data));
    return 0;
}
