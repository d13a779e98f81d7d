// The checked cipher routine, its wrappers, RC4 and obscured strings.
#include "fixture.h"

#include <ZTFEncryption.h>

#include <security/status.h>

using platform::Data;
using testing::ElementsAre;

namespace {

// Checks the AES, DES, triple DES and RC4 wrappers and the obscured-string coding through results
// and logged messages together. Message lists are compared whole and in order, so an extra,
// missing or reordered log line fails a test. Cipher failures are injected through the test kit
// just before the call that should meet them.
class CiphersTest : public ZTFTest {};

const Data kDESKey(8, 0x13);
const Data kAESKey(16, 0x42);

// Inputs with two faults show which check comes first: zero bytes with a 7-byte key reports the
// size, while 12 bytes with that key reports the key. Only with a valid 8-byte key is 12 reported
// as no multiple of the 8-byte block.
TEST_F(CiphersTest, ProcessChecksInOrder) {
    struct Case {
        size_t dataLength;
        size_t keyLength;
        const char *message;
    };
    const Case cases[] = {
        {0, 7, "Attempt to encrypt data with zero size"},
        {12, 7, "Attempt to encrypt data with incorrect key"}, // the key before the length
        {12, 8, "Attempt to encrypt data with incorrect size"},
    };
    for (const auto &c : cases) {
        // Messages pile up within a test, so each case starts from an empty capture.
        capture().clear();
        EXPECT_EQ(ZTFDES_ECB_Encrypt(Data(c.dataLength, 1), Data(c.keyLength, 2)), std::nullopt);
        EXPECT_THAT(messages(), ElementsAre(c.message));
    }
    capture().clear();
    EXPECT_EQ(ZTFDES_ECB_Decrypt(Data(12, 1), kDESKey), std::nullopt);
    EXPECT_THAT(messages(), ElementsAre("Attempt to decrypt data with incorrect size"));
}

TEST_F(CiphersTest, CipherStatusIsReported) {
    // The data and key below are valid, so the error can only come from the injected cipher
    // status.
    platform::security::testkit::failCipherCalls(1, platform::security::kStatusCipherParameterError);
    EXPECT_EQ(ZTFAES128_ECB_Encrypt(Data(16, 1), kAESKey, false), std::nullopt);
    EXPECT_THAT(messages(), ElementsAre("Error with code -4300 has been occured during encryption process"));
}

TEST_F(CiphersTest, PaddingAndRoundTrips) {
    // Twelve bytes fill neither a 16-byte AES block nor two 8-byte DES blocks, so both ciphers pad
    // them to 16.
    Data twelve(12, 7);
    auto padded = ZTFAES128_ECB_Encrypt(twelve, kAESKey, true);
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->size(), 16u);
    EXPECT_EQ(ZTFAES128_ECB_Decrypt(*padded, kAESKey, true), twelve);

    Data block(16, 9);
    auto cbc = ZTFAES128_CBC_Encrypt(block, kAESKey, false);
    ASSERT_TRUE(cbc);
    EXPECT_EQ(ZTFAES128_CBC_Decrypt(*cbc, kAESKey), block);

    Data key24(24, 5);
    auto triple = ZTF3DES_CBC_Encrypt(twelve, key24, true);
    ASSERT_TRUE(triple);
    auto back = ZTF3DES_CBC_Decrypt(*triple, key24);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 16u); // padding is never removed here
    // Only the first 12 bytes are compared, because the last four are the padding left in place.
    EXPECT_TRUE(std::equal(twelve.begin(), twelve.end(), back->begin()));

    auto des = ZTFDES_ECB_Encrypt(Data(8, 1), kDESKey);
    ASSERT_TRUE(des);
    EXPECT_EQ(ZTFDES_ECB_Decrypt(*des, kDESKey), Data(8, 1));
}

TEST_F(CiphersTest, IntoAKeptBufferGivesExactlyTheResult) {
    // The buffer starts longer than the 32 bytes that 20 padded bytes encrypt to, so a leftover
    // tail would show up in the comparison.
    Data out(100, 0xEE);
    ASSERT_TRUE(ZTFAES128_ECB_Encrypt(Data(20, 3), kAESKey, true, out));
    EXPECT_EQ(out, ZTFAES128_ECB_Encrypt(Data(20, 3), kAESKey, true));
    // Copied because out becomes the destination of the decryption.
    Data cipher = out;
    ASSERT_TRUE(ZTFAES128_ECB_Decrypt(cipher, kAESKey, true, out));
    EXPECT_EQ(out, Data(20, 3));
    // Twenty bytes without padding are no whole number of blocks; the refusal must also empty the
    // buffer.
    EXPECT_FALSE(ZTFAES128_ECB_Encrypt(Data(20, 3), kAESKey, false, out));
    EXPECT_TRUE(out.empty());
    platform::security::testkit::failCipherCalls(1, platform::security::kStatusCipherParameterError);
    // Refilled so that the emptiness check proves the failed call cleared it.
    out.assign(16, 1);
    EXPECT_FALSE(ZTFAES128_ECB_Decrypt(cipher, kAESKey, true, out));
    EXPECT_TRUE(out.empty());
    EXPECT_THAT(messages(), ElementsAre("Attempt to encrypt data with incorrect size",
                                        "Error with code -4300 has been occured during decryption process"));
}

TEST_F(CiphersTest, RC4IsItsOwnInverseAndFailureIsNull) {
    Data plain = {'h', 'e', 'l', 'l', 'o'};
    auto cipher = ZTFRC4Encode(plain, Data{1, 2, 3});
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->size(), plain.size());
    EXPECT_NE(*cipher, plain);
    // RC4 combines the data with a key stream by XOR, so encoding twice with the same key restores
    // the plain bytes.
    EXPECT_EQ(ZTFRC4Encode(*cipher, Data{1, 2, 3}), plain);

    platform::security::testkit::failCipherCalls(1, platform::security::kStatusCipherParameterError);
    EXPECT_EQ(ZTFRC4Encode(plain, Data{1, 2, 3}), std::nullopt);
    EXPECT_THAT(messages(), ElementsAre("Error with code -4300 has been occured during RC4 encoding"));
}

TEST_F(CiphersTest, ObscuredLengthsAndLayout) {
    auto obscured = ZTFEncodeObscuredString("abc", 10);
    ASSERT_TRUE(obscured);
    ASSERT_EQ(obscured->size(), 10u);
    // Ten bytes make five pairs: text bytes at even places, zeros once "abc" runs out, and filler
    // at odd places.
    const char expected[] = {'a', 'b', 'c', 0, 0};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ((*obscured)[2 * i], expected[i]);
        EXPECT_GE((*obscured)[2 * i + 1], '.');
        EXPECT_NE((*obscured)[2 * i + 1], ':');
    }
    // The requested length is only a minimum: six characters need twelve bytes although 4 were
    // asked for.
    EXPECT_EQ(ZTFEncodeObscuredString("abcdef", 4)->size(), 12u);
    EXPECT_EQ(ZTFDecodeObscuredString(*obscured), "abc");
    EXPECT_EQ(ZTFDecodeObscuredString(*ZTFEncodeObscuredString("h\xc3\xa9", 0)), "h\xc3\xa9");

    EXPECT_EQ(ZTFEncodeObscuredString(std::nullopt, 8), std::nullopt);
    EXPECT_THAT(
        messages(),
        ElementsAre("Failed to generate obscured string, extractng UTF8 string from QOBString failed."));
}

TEST_F(CiphersTest, DecodeObscuredRejects) {
    // One byte does not make a pair, so there is nothing to decode.
    EXPECT_EQ(ZTFDecodeObscuredString(Data{'a'}), std::nullopt);
    EXPECT_EQ(ZTFDecodeObscuredString(std::nullopt), std::nullopt);
    EXPECT_EQ(ZTFDecodeObscuredString(Data{0xC3, '.', 0x28, '.'}), std::nullopt); // not UTF-8
    EXPECT_EQ(ZTFDecodeObscuredString(Data{'a', '.', 'b'}), "a");                 // odd tail ignored
}

} // namespace
