// RSA-2048: block size, PKCS#1 v1.5 encryption round trip, size limits, signing and verifying.
#include <security/key.h>

#include "security_test_support.h"

#include <foundation/base64.h>

namespace {

using namespace platform::security;
using security_tests::bytes;

class RSATest : public ::testing::Test {
protected:
    void SetUp() override {
        privateKey_ = Key::privateKeyFromPEM(testkit::testPrivateKeyPEM());
        ASSERT_TRUE(privateKey_);
        publicKey_ = Key::publicKeyFromSubjectPublicKeyInfo(privateKey_->subjectPublicKeyInfo());
        ASSERT_TRUE(publicKey_);
    }
    KeyRef privateKey_;
    KeyRef publicKey_;
};

TEST_F(RSATest, EncryptThenDecrypt) {
    EXPECT_EQ(publicKey_->blockSize(), 256u);
    EXPECT_FALSE(publicKey_->isPrivate());
    const platform::Data secret(16, 0x5A);
    auto sealed = rsaEncrypt(*publicKey_, secret);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed->size(), 256u);
    // PKCS#1 v1.5 is randomised: two encryptions differ.
    EXPECT_NE(*sealed, *rsaEncrypt(*publicKey_, secret));
    auto opened = rsaDecrypt(*privateKey_, *sealed);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, secret);
}

TEST_F(RSATest, ParameterErrors) {
    struct Case {
        const char *name;
        platform::Result<platform::Data> result;
        SecurityStatus expected;
    };
    const Case cases[] = {
        {"input longer than block minus padding", rsaEncrypt(*publicKey_, platform::Data(246, 1)),
         kStatusCipherParameterError},
        {"empty input", rsaEncrypt(*publicKey_, {}), kStatusCipherParameterError},
        {"decrypt with a public key", rsaDecrypt(*publicKey_, platform::Data(256, 1)),
         kStatusCipherParameterError},
        {"decrypt garbage", rsaDecrypt(*privateKey_, platform::Data(256, 1)), kStatusCipherDecodeError},
        {"raw signing", rsaSignRaw(*privateKey_, platform::Data(32, 1)), kStatusCipherUnimplemented},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result.ok());
        EXPECT_EQ(c.result.error().code(), c.expected);
        EXPECT_EQ(c.result.error().domain(), platform::kStatusErrorDomain);
    }
    EXPECT_TRUE(rsaEncrypt(*publicKey_, platform::Data(245, 1)).ok());
}

TEST_F(RSATest, InjectedFailure) {
    testkit::failCipherCalls(1, kStatusCipherUnimplemented);
    auto failed = rsaEncrypt(*publicKey_, platform::Data(16, 1));
    testkit::reset();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code(), kStatusCipherUnimplemented);
    EXPECT_TRUE(rsaEncrypt(*publicKey_, platform::Data(16, 1)).ok());
}

TEST_F(RSATest, SignAndVerify) {
    const platform::Data message = bytes("sign-on envelope");
    auto signature = rsaSignSHA256(*privateKey_, message);
    ASSERT_TRUE(signature.ok());
    EXPECT_EQ(signature->size(), 256u);
    EXPECT_TRUE(rsaVerifySHA256(*publicKey_, message, *signature));
    EXPECT_FALSE(rsaVerifySHA256(*publicKey_, bytes("sign-on envelopE"), *signature));
    platform::Data tampered = *signature;
    tampered[10] ^= 1;
    EXPECT_FALSE(rsaVerifySHA256(*publicKey_, message, tampered));
}

TEST_F(RSATest, KeyForms) {
    // The same key as DER (the PEM body).
    const std::string &pem = testkit::testPrivateKeyPEM();
    const size_t begin = pem.find('\n') + 1;
    const size_t end = pem.find("-----END");
    auto der = platform::base64Decode(pem.substr(begin, end - begin),
                                      platform::Base64Decoding::IgnoreUnknownCharacters);
    ASSERT_TRUE(der);
    auto fromDER = Key::privateKeyFromDER(*der);
    ASSERT_TRUE(fromDER);
    EXPECT_TRUE(fromDER->isPrivate());
    EXPECT_EQ(fromDER->subjectPublicKeyInfo(), publicKey_->subjectPublicKeyInfo());

    EXPECT_FALSE(Key::privateKeyFromPEM(""));
    EXPECT_FALSE(Key::privateKeyFromPEM("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
    EXPECT_FALSE(Key::publicKeyFromSubjectPublicKeyInfo(bytes("not a key")));
    EXPECT_FALSE(Key::privateKeyFromDER(bytes("not a key")));
}

} // namespace
