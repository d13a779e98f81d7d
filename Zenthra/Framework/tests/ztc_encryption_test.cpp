// Shared-key encryption of the core layer: round trips, the message sequences, and the shared-key
// setting.
#include "fixture.h"

#include <ZTCEncryption.h>

#include <foundation/preferences.h>

using platform::Data;
using testing::ElementsAre;

namespace {

class ZTCEncryptionTest : public ZTFTest {
protected:
    // The setting is looked up under the app ID of the log preferences. A test that doesn't call
    // this works with the built-in key.
    static void setSharedKey(std::string value) {
        ASSERT_TRUE(platform::preferences::setValue(
            kZTCSharedKeyPreferenceKey, platform::Value(std::move(value)), kZTFLogPreferencesAppID));
    }
};

TEST_F(ZTCEncryptionTest, RoundTripsAndLengths) {
    setSharedKey("0123456789ABCDEF");
    struct Case {
        const char *text;
        size_t cipherLength;
    };
    // Lengths step from 16 to 32 between 8 and 9 bytes of text: 5 and 8 bytes give 16, while 9
    // bytes and the 13 UTF-8 bytes of the accented text give 32.
    const Case cases[] = {
        {"hello", 16}, {"12345678", 16}, {"123456789", 32}, {"h\xc3\xa9llo w\xc3\xb6rld", 32}};
    for (const auto &c : cases) {
        auto data = ZTCEncryptStringAsData(c.text, "key text");
        ASSERT_TRUE(data) << c.text;
        EXPECT_EQ(data->size(), c.cipherLength) << c.text;
        auto text = ZTCEncryptString(c.text, "key text");
        ASSERT_TRUE(text);
        EXPECT_EQ(ZTCDecryptString(*text, "key text"), c.text);
        // A wrong key may give none or some other text. Comparing optionals accepts both and
        // rejects just the original.
        auto other = ZTCDecryptString(*text, "other key");
        EXPECT_NE(other, std::optional<std::string>(c.text));
    }
}

TEST_F(ZTCEncryptionTest, EqualsTripleDESUnderTheSharedKey) {
    setSharedKey("0123456789abcdef");
    // MD5 gives 16 bytes, which split into the two 8-byte DES keys k1 and k3 below.
    Data keyData = ZTFMD5("k");
    // Sixteen bytes are two whole DES blocks, so padding plays no part in the comparison.
    Data plain(16, 0x5A);
    auto ours = ZTCEncryptData(plain, keyData);
    ASSERT_TRUE(ours);
    // The three steps are EDE triple DES under K1, shared key, K3.
    Data k1(keyData.begin(), keyData.begin() + 8);
    Data k3(keyData.begin() + 8, keyData.end());
    Data shared = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // Reads from the inside out: encrypt with k1, decrypt with the shared key, encrypt with k3.
    auto step = ZTFDES_ECB_Encrypt(*ZTFDES_ECB_Decrypt(*ZTFDES_ECB_Encrypt(plain, k1), shared), k3);
    EXPECT_EQ(ours, step);
    EXPECT_EQ(ZTCDecryptData(*ours, keyData), plain);
}

TEST_F(ZTCEncryptionTest, SharedKeySettingChangesTheCipher) {
    // Must run before a key is stored, so that it records the result under the built-in key. The
    // later calls show that a changed setting takes effect at the next encryption.
    auto builtIn = ZTCEncryptData(Data(8, 1), ZTFMD5("k"));
    setSharedKey("0011223344556677");
    auto configured = ZTCEncryptData(Data(8, 1), ZTFMD5("k"));
    EXPECT_NE(builtIn, configured);
    EXPECT_TRUE(messages().empty());

    setSharedKey("0011223344556G77"); // malformed: the built-in key, and a warning that hides the value
    EXPECT_EQ(ZTCEncryptData(Data(8, 1), ZTFMD5("k")), builtIn);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].find("0011223344556G77"), std::string::npos);
    EXPECT_EQ(capture().records()[0].level, platform::log::Level::Warning);
}

TEST_F(ZTCEncryptionTest, FillAndClearSharedKey) {
    Data buffer;
    // The empty buffer grows to 8 bytes and the returned pointer points into it, so it is of no
    // use once the buffer is cleared.
    uint8_t *bytes = ZTCFillSharedKey(buffer);
    EXPECT_EQ(bytes, buffer.data());
    EXPECT_EQ(buffer.size(), 8u);
    ZTCClearSharedKey(buffer);
    EXPECT_TRUE(buffer.empty());
    // A buffer that doesn't have the key's length of 8 is left untouched.
    Data other(5, 9);
    ZTCClearSharedKey(other);
    EXPECT_EQ(other, Data(5, 9));
}

TEST_F(ZTCEncryptionTest, EmptyTextMessageSequence) {
    // Empty text is not padded into a block. The messages run from the innermost failure outwards:
    // the DES step, the three-step cipher, then the text function.
    EXPECT_EQ(ZTCEncryptString("", "k"), std::nullopt);
    EXPECT_THAT(messages(), ElementsAre("Attempt to encrypt data with zero size", "First step is failed",
                                        "Failed to encrypt data"));
}

TEST_F(ZTCEncryptionTest, ShortKeyMaterialFailsBeforeAnyCipher) {
    // Fifteen bytes is one short of the two 8-byte keys, while the data is a whole block, so the
    // key alone causes the failure.
    EXPECT_EQ(ZTCEncryptData(Data(8, 1), Data(15, 2)), std::nullopt);
    EXPECT_EQ(ZTCDecryptData(Data(8, 1), Data(15, 2)), std::nullopt);
    EXPECT_THAT(messages(), ElementsAre("Wrong size of the key data.", "Wrong size of the key data."));
}

TEST_F(ZTCEncryptionTest, DecryptFailures) {
    EXPECT_EQ(ZTCDecryptString("", "k"), std::nullopt); // empty data: the DES step fails
    EXPECT_THAT(messages(), ElementsAre("Attempt to decrypt data with zero size", "First step is failed",
                                        "Failed to decrypt data"));
    capture().clear();
    // One byte needs 8 of the 12 bits in "YR", and the 4 left over are 0001 instead of zero, so
    // the strict decoder refuses it. "YQ==" would be the regular form.
    EXPECT_EQ(ZTCDecryptString("YR==", "k"), std::nullopt);
    EXPECT_THAT(messages(), ElementsAre("Failed to decode!", "Failed decoding Base64 string"));
    capture().clear();
    // A missing text is refused by the Base64 step, whereas the empty text above decodes and fails
    // later in DES.
    EXPECT_EQ(ZTCDecryptString(std::nullopt, "k"), std::nullopt);
    EXPECT_THAT(messages(), ElementsAre("Invalid parameter!", "Failed decoding Base64 string"));
}

} // namespace
