// The inside of a Certificate: the parsed OpenSSL certificate and its DER bytes.
#pragma once

#include <security/certificate.h>

#include "openssl_context.h"

namespace platform::security {

struct Certificate::Impl {
    detail::X509Ptr x509;
    Data der;
};

} // namespace platform::security
