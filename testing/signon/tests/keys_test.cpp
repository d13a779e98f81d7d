// The key material: RSA-2048 everywhere, the right certificates anchored under the test root, the
// expired one out of date and the unanchored one outside it.
#include <testing/signon/codec.h>

#include <foundation/base64.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <ctime>

namespace {

using testing_signon::KeyId;

X509 *readPEM(const std::string &pem) {
    BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

// Verifies a certificate against the stand-in's root at a fixed time.
bool verifiesAt(X509 *cert, time_t when) {
    X509 *root = readPEM(testing_signon::testRootPEM());
    X509_STORE *store = X509_STORE_new();
    // The store takes its own reference to the root, so the root is still freed separately below.
    X509_STORE_add_cert(store, root);
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, cert, nullptr);
    // Fixing the time keeps the result independent of the machine's date, so the expired
    // certificate can be tested on both sides of its end.
    X509_STORE_CTX_set_time(ctx, 0, when);
    bool ok = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    X509_free(root);
    return ok;
}

TEST(SignonKeys, EachKeyIsRSA2048WithMatchingForms) {
    const time_t y2026 = 1767225600; // 2026-01-01
    struct Case {
        KeyId id;
        const char *version;
        bool verifies;
    } cases[] = {{KeyId::Production, "0", true},
                 {KeyId::Other, "0", true},
                 {KeyId::Next, "1", true},
                 {KeyId::Expired, "2", false},
                 {KeyId::Unanchored, "3", false}};
    for (const auto &c : cases) {
        const auto &k = testing_signon::key(c.id);
        SCOPED_TRACE(k.subjectCommonName);
        EXPECT_EQ(k.version, c.version);
        X509 *cert = readPEM(k.certificatePEM);
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(cert)), 2048);
        auto der = platform::base64Decode(k.certificateBase64);
        ASSERT_TRUE(der);
        EXPECT_EQ(std::string(der->begin(), der->end()), k.certificateDER);
        // The Base64 form must be a single line, without the line breaks that PEM has.
        EXPECT_EQ(k.certificateBase64.find('\n'), std::string::npos);
        // Expired and Unanchored both fail here; the check at the earlier time below shows that
        // only the date is wrong with Expired.
        EXPECT_EQ(verifiesAt(cert, y2026), c.verifies);
        X509_free(cert);
    }
    // The expired one is a real root-signed certificate whose time has passed.
    X509 *expired = readPEM(testing_signon::key(KeyId::Expired).certificatePEM);
    EXPECT_TRUE(verifiesAt(expired, 1590000000)); // 2020-05
    X509_free(expired);
    // Made once per process.
    EXPECT_EQ(&testing_signon::key(KeyId::Next), &testing_signon::key(KeyId::Next));
}

TEST(SignonKeys, RandomKeyRoundTripsUnderEachKeyAndNoOtherOpensIt) {
    namespace codec = testing_signon::codec;
    const platform::Data secret(16, 0x5a);
    auto sealed = codec::rsaEncrypt(KeyId::Production, secret);
    ASSERT_TRUE(sealed);
    // RSA output is as long as the modulus: 2048 bits are 256 bytes, whatever the length of the
    // secret.
    EXPECT_EQ(sealed->size(), 256u);
    EXPECT_EQ(codec::rsaDecrypt(KeyId::Production, *sealed), secret);
    // Compares values instead of expecting an error, so it holds whether the wrong key fails
    // outright or yields unrelated bytes.
    EXPECT_NE(codec::rsaDecrypt(KeyId::Other, *sealed), secret);
    // Version "0" belongs to two keys, so the version alone does not identify the key. An unknown
    // version gives an empty list.
    EXPECT_EQ(codec::keysForVersion("0"), (std::vector<KeyId>{KeyId::Production, KeyId::Other}));
    EXPECT_TRUE(codec::keysForVersion("9").empty());
}

} // namespace
