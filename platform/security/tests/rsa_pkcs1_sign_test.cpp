// PKCS#1 v1.5 signing of caller-formed data: the padded block recovers to the data, the size limit
// of the padding holds, and only private keys sign.
#include <security/key.h>

#include "security_test_support.h"

namespace {

using namespace platform::security;

TEST(RSAPKCS1SignTest, SignatureRecoversTheDataAsGiven) {
    auto privateKey = Key::privateKeyFromPEM(testkit::testPrivateKeyPEM());
    ASSERT_TRUE(privateKey);
    auto publicKey = Key::publicKeyFromSubjectPublicKeyInfo(privateKey->subjectPublicKeyInfo());
    ASSERT_TRUE(publicKey);

    const platform::Data data(245, 0x3c);
    auto signature = rsaSignPKCS1(*privateKey, data);
    ASSERT_TRUE(signature.ok());
    EXPECT_EQ(signature->size(), 256u);
    // Deterministic padding: the same data gives the same signature.
    EXPECT_EQ(*signature, *rsaSignPKCS1(*privateKey, data));
    EXPECT_EQ(*rsaRecoverPKCS1(*publicKey, *signature), data);

    platform::Data forged = *signature;
    forged[100] ^= 1;
    EXPECT_EQ(rsaRecoverPKCS1(*publicKey, forged).error().code(), kStatusCipherDecodeError);
    EXPECT_EQ(rsaSignPKCS1(*privateKey, platform::Data(246, 1)).error().code(), kStatusCipherParameterError);
    EXPECT_EQ(rsaSignPKCS1(*privateKey, platform::Data{}).error().code(), kStatusCipherParameterError);
    EXPECT_EQ(rsaSignPKCS1(*publicKey, data).error().code(), kStatusCipherParameterError);
}

} // namespace
