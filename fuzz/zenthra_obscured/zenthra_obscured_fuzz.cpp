// Fuzz target for obscured strings: decoding any buffer, and obscuring any UTF-8 text back to itself.
#include <ZTFEncryption.h>

#include <foundation/text.h>

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto decoded = ZTFDecodeObscuredString(ZTFBytes(data, size));
    if (decoded && decoded->size() > size / 2)
        std::abort();
    std::string_view text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));
    if (!text.empty() && platform::isValidUTF8(text)) {
        auto obscured = ZTFEncodeObscuredString(text, size % 64);
        if (!obscured || ZTFDecodeObscuredString(*obscured) != std::string(text))
            std::abort();
    }
    return 0;
}
