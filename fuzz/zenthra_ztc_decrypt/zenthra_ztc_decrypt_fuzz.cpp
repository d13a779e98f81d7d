// Fuzz target for the core layer's shared-key decryption of any text under a fixed key text.
#include <ZTCEncryption.h>

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    auto plain = ZTCDecryptString(text, "fuzz key");
    if (plain && plain->size() > size)
        std::abort();
    return 0;
}
