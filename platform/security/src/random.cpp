// Secure random bytes from OpenSSL's generator in the layer's context (or the test library's seeded
// source, which only the test library can install).
#include <security/random.h>

#include "hooks.h"
#include "openssl_context.h"

#include <openssl/rand.h>

namespace platform::security {

SecurityStatus copyRandomBytes(std::span<uint8_t> out) {
    {
        detail::Hooks &h = detail::hooks();
        std::lock_guard lock(h.mutex);
        if (h.failingRandomCalls > 0) {
            --h.failingRandomCalls;
            return kStatusNotAvailable;
        }
        if (h.randomSource) {
            h.randomSource(out);
            return kStatusSuccess;
        }
    }
    if (out.empty())
        return kStatusSuccess;
    if (RAND_bytes_ex(detail::libraryContext(), out.data(), out.size(), 0) != 1)
        return kStatusNotAvailable;
    return kStatusSuccess;
}

} // namespace platform::security
