// The inside of a Key: an OpenSSL key of the layer's context.
#pragma once

#include <security/key.h>

#include "openssl_context.h"

namespace platform::security {

struct Key::Impl {
    detail::PkeyPtr pkey;
    bool isPrivate = false;
};

// A Key over an RSA key (none for other kinds); takes ownership.
KeyRef makeRSAKey(EVP_PKEY *pkey, bool isPrivate);

} // namespace platform::security
