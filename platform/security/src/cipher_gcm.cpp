// The public face of the keychain's AES-256-GCM sealing.
#include <security/cipher.h>

#include "sealed_box.h"

namespace platform::security {

// Passes AES-256-GCM sealing and opening straight to the detail functions. The assertion stops the
// build if the public key, nonce or tag size drifts from the one used there.
static_assert(kAES256KeySize == detail::kSealKeySize && kGCMNonceSize == detail::kSealNonceSize &&
              kGCMTagSize == detail::kSealTagSize);

std::optional<Data> aes256GCMSeal(Bytes key, Bytes nonce, Bytes associated, Bytes plaintext) {
    return detail::seal(key, nonce, associated, plaintext);
}

std::optional<Data> aes256GCMOpen(Bytes key, Bytes nonce, Bytes associated, Bytes sealed) {
    return detail::open(key, nonce, associated, sealed);
}

} // namespace platform::security
