// SHA-256 in lowercase hex, fed piece by piece (bodies and archive entries are streamed).
#pragma once

#include <openssl/evp.h>

#include <string>

namespace testing_portal {

// Each object owns one OpenSSL digest context, hence no copies. Feed the pieces to add() in their
// order; hex() finalises the context, so call it once and last.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(const void *data, size_t n) { EVP_DigestUpdate(ctx_, data, n); }
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx_, md, &n);
        static const char *digits = "0123456789abcdef";
        std::string out;
        for (unsigned i = 0; i < n; ++i) {
            // High half first: byte 0x0a gives "0a", and the 32 bytes of a SHA-256 give 64 digits.
            out += digits[md[i] >> 4];
            out += digits[md[i] & 15];
        }
        return out;
    }

private:
    EVP_MD_CTX *ctx_;
};

} // namespace testing_portal
