// Fuzz target: hostile text as PEM certificates and as a PEM private key. Every certificate found must
// be whole (its DER parses again to the same certificate).
#include <security/certificate.h>
#include <security/key.h>

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace platform::security;
    std::string_view text(reinterpret_cast<const char *>(data), size);
    for (const auto &certificate : Certificate::fromPEM(text)) {
        auto again = Certificate::fromDER(certificate->der());
        if (!again || !(*again == *certificate))
            std::abort();
        (void)certificate->subjectSummary();
    }
    if (auto key = Key::privateKeyFromPEM(text))
        (void)key->blockSize();
    return 0;
}
