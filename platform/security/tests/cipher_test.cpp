// Known answers of the ciphers, padding on and off, and every failure status (which writes nothing).
#include <security/cipher.h>
#include <security/random.h>

#include "security_test_support.h"

namespace {

using namespace platform::security;
using security_tests::bytes;
using security_tests::fromHex;
using security_tests::toHex;

struct LegacyCase {
    const char *name;
    legacy::Algorithm algorithm;
    unsigned options;
    std::string key;
    std::string iv; // empty: none
    std::string plaintext;
    std::string ciphertext;
};

class CipherTest : public ::testing::Test {
protected:
    void SetUp() override { testkit::reset(); }
    void TearDown() override { testkit::reset(); }
};

// Runs one case and answers the output.
platform::Data run(CipherOperation op, const LegacyCase &c, const platform::Data &input,
                   CipherOutcome *outcome) {
    platform::Data key = fromHex(c.key);
    platform::Data iv = fromHex(c.iv);
    platform::Data out(input.size() + 16, 0xEE);
    *outcome = legacy::crypt(op, c.algorithm, c.options, key,
                             c.iv.empty() ? std::nullopt : std::optional<Bytes>(iv), input, out);
    out.resize(outcome->bytesWritten);
    return out;
}

TEST_F(CipherTest, KnownAnswersBothWays) {
    const LegacyCase cases[] = {
        // SP 800-38A F.1.1 and F.2.1.
        {"AES-128 ECB", legacy::Algorithm::AES128, legacy::kECBMode, "2b7e151628aed2a6abf7158809cf4f3c", "",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"},
        {"AES-128 CBC", legacy::Algorithm::AES128, legacy::kNone, "2b7e151628aed2a6abf7158809cf4f3c",
         "000102030405060708090a0b0c0d0e0f",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        // The classic single-DES example.
        {"DES ECB", legacy::Algorithm::DES, legacy::kECBMode, "133457799bbcdff1", "", "0123456789abcdef",
         "85e813540f0ab405"},
        // SP 800-67 TDEA example (three independent keys).
        {"3DES ECB", legacy::Algorithm::TripleDES, legacy::kECBMode,
         "0123456789abcdef23456789abcdef01456789abcdef0123", "",
         "54686520717566636b2062726f776e20666f78206a756d70",
         "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
        // RFC 6229, 40-bit key, offsets 0 and 16.
        {"RC4", legacy::Algorithm::RC4, legacy::kNone, "0102030405", "", std::string(64, '0'),
         "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CipherOutcome outcome;
        platform::Data encrypted = run(CipherOperation::Encrypt, c, fromHex(c.plaintext), &outcome);
        ASSERT_TRUE(outcome.ok()) << outcome.status;
        EXPECT_EQ(toHex(encrypted), c.ciphertext);
        platform::Data decrypted = run(CipherOperation::Decrypt, c, encrypted, &outcome);
        ASSERT_TRUE(outcome.ok()) << outcome.status;
        EXPECT_EQ(toHex(decrypted), c.plaintext);
    }
}

TEST_F(CipherTest, PaddingOnAndOff) {
    const platform::Data key(16, 0x11);
    const platform::Data plain = bytes("twelve bytes");
    platform::Data out(32);
    // Unpadded input must be whole blocks.
    EXPECT_EQ(
        crypt(CipherOperation::Encrypt, CipherAlgorithm::AES128, false, key, std::nullopt, plain, out).status,
        kStatusCipherParameterError);
    // Padded: 12 bytes become one block, a whole block gains another.
    auto padded =
        crypt(CipherOperation::Encrypt, CipherAlgorithm::AES128, true, key, std::nullopt, plain, out);
    ASSERT_TRUE(padded.ok());
    EXPECT_EQ(padded.bytesWritten, 16u);
    platform::Data block(16, 0x22);
    EXPECT_EQ(crypt(CipherOperation::Encrypt, CipherAlgorithm::AES128, true, key, std::nullopt, block, out)
                  .bytesWritten,
              32u);

    // Decrypting with padding removes it; without, the padding stays.
    platform::Data cipher(out.begin(), out.begin() + 16);
    crypt(CipherOperation::Encrypt, CipherAlgorithm::AES128, true, key, std::nullopt, plain, cipher);
    platform::Data back(16);
    auto unpadded =
        crypt(CipherOperation::Decrypt, CipherAlgorithm::AES128, true, key, std::nullopt, cipher, back);
    ASSERT_TRUE(unpadded.ok());
    EXPECT_EQ(platform::Data(back.begin(), back.begin() + unpadded.bytesWritten), plain);
    auto raw =
        crypt(CipherOperation::Decrypt, CipherAlgorithm::AES128, false, key, std::nullopt, cipher, back);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw.bytesWritten, 16u);
    EXPECT_EQ(back[15], 4);

    // An IV of none is the zero IV.
    platform::Data zeroIV(16, 0);
    platform::Data withIV(16);
    crypt(CipherOperation::Encrypt, CipherAlgorithm::AES128, true, key, Bytes(zeroIV), plain, withIV);
    EXPECT_EQ(withIV, cipher);
}

TEST_F(CipherTest, FailuresWriteNothing) {
    const platform::Data key(16, 0x11);
    const platform::Data block(16, 0x33);
    struct FailureCase {
        const char *name;
        std::function<CipherOutcome(std::span<uint8_t>)> call;
        SecurityStatus expected;
    };
    platform::Data badPadding(16);
    {
        // A block that decrypts to garbage padding.
        platform::Data out(16);
        crypt(CipherOperation::Encrypt, CipherAlgorithm::AES128, false, key, std::nullopt, block, out);
        badPadding = out;
    }
    const FailureCase cases[] = {
        {"wrong key size",
         [&](std::span<uint8_t> out) {
             return crypt(CipherOperation::Encrypt, CipherAlgorithm::AES128, true, platform::Data(15),
                          std::nullopt, block, out);
         },
         kStatusCipherParameterError},
        {"wrong IV size",
         [&](std::span<uint8_t> out) {
             platform::Data iv(8);
             return crypt(CipherOperation::Encrypt, CipherAlgorithm::AES128, true, key, Bytes(iv), block,
                          out);
         },
         kStatusCipherParameterError},
        {"bad padding",
         [&](std::span<uint8_t> out) {
             return crypt(CipherOperation::Decrypt, CipherAlgorithm::AES128, true, key, std::nullopt,
                          badPadding, out);
         },
         kStatusCipherDecodeError},
        {"output too small",
         [&](std::span<uint8_t> out) {
             return crypt(CipherOperation::Encrypt, CipherAlgorithm::AES128, true, key, std::nullopt, block,
                          out.first(16));
         },
         kStatusCipherBufferTooSmall},
        {"3DES wrong key size",
         [&](std::span<uint8_t> out) {
             return crypt(CipherOperation::Encrypt, CipherAlgorithm::TripleDES, false, platform::Data(16),
                          std::nullopt, block, out);
         },
         kStatusCipherParameterError},
        {"RC4 empty key",
         [&](std::span<uint8_t> out) {
             return legacy::crypt(CipherOperation::Encrypt, legacy::Algorithm::RC4, 0, {}, std::nullopt,
                                  block, out);
         },
         kStatusCipherParameterError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        platform::Data out(48, 0xEE);
        CipherOutcome outcome = c.call(out);
        EXPECT_EQ(outcome.status, c.expected);
        EXPECT_EQ(outcome.bytesWritten, 0u);
        EXPECT_EQ(out, platform::Data(48, 0xEE));
    }
}

TEST_F(CipherTest, MissingLegacyProviderAnswersUnimplemented) {
    testkit::setLegacyProviderMissing(true);
    platform::Data out(16, 0xEE);
    for (auto algorithm : {legacy::Algorithm::DES, legacy::Algorithm::RC4}) {
        const platform::Data key(8, 1);
        auto outcome = legacy::crypt(CipherOperation::Encrypt, algorithm, legacy::kECBMode, key, std::nullopt,
                                     platform::Data(8, 2), out);
        EXPECT_EQ(outcome.status, kStatusCipherUnimplemented);
        EXPECT_EQ(outcome.bytesWritten, 0u);
    }
    // AES and 3DES do not need it.
    EXPECT_TRUE(crypt(CipherOperation::Encrypt, CipherAlgorithm::TripleDES, false, platform::Data(24, 1),
                      std::nullopt, platform::Data(8, 2), out)
                    .ok());
}

TEST_F(CipherTest, InjectedFailuresAndSeededRandom) {
    testkit::failCipherCalls(1, kStatusCipherDecodeError);
    platform::Data out(32, 0xEE);
    const platform::Data key(16, 1);
    EXPECT_EQ(
        crypt(CipherOperation::Encrypt, CipherAlgorithm::AES128, true, key, std::nullopt, key, out).status,
        kStatusCipherDecodeError);
    EXPECT_TRUE(
        crypt(CipherOperation::Encrypt, CipherAlgorithm::AES128, true, key, std::nullopt, key, out).ok());

    platform::Data random(16, 0);
    testkit::failRandomBytes(1);
    EXPECT_EQ(copyRandomBytes(random), kStatusNotAvailable);
    EXPECT_EQ(random, platform::Data(16, 0));
    EXPECT_EQ(copyRandomBytes(random), kStatusSuccess);
    EXPECT_NE(random, platform::Data(16, 0));

    platform::Data first(16), second(16);
    testkit::useSeededRandom(42);
    ASSERT_EQ(copyRandomBytes(first), kStatusSuccess);
    testkit::useSeededRandom(42);
    ASSERT_EQ(copyRandomBytes(second), kStatusSuccess);
    EXPECT_EQ(first, second);
}

} // namespace
