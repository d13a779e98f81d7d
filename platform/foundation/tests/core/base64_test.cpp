/*
 * Pins down base64 in both directions and the two decoding modes. Known vectors and all byte
 * values go through encoder and decoder, then malformed text is tried. Strict mode takes just the
 * form the encoder writes; the lenient mode skips foreign characters and forgives absent padding,
 * yet still refuses data that cannot be whole.
 */
#include <foundation/base64.h>

#include <gtest/gtest.h>

using platform::base64Decode;
using platform::Base64Decoding;
using platform::base64Encode;

namespace {

std::string decodedText(std::string_view text, Base64Decoding mode = Base64Decoding::Strict) {
    auto d = base64Decode(text, mode);
    return d ? std::string(d->begin(), d->end()) : "<none>";
}

} // namespace

TEST(Base64, RFC4648VectorsRoundTrip) {
    const std::pair<const char *, const char *> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(std::string_view(plain)), encoded);
        EXPECT_EQ(decodedText(encoded), plain);
        EXPECT_EQ(decodedText(encoded, Base64Decoding::IgnoreUnknownCharacters), plain);
    }
}

// 256 bytes are 85 groups of three plus one byte, so the == ending is covered as well.
TEST(Base64, AllByteValuesRoundTrip) {
    platform::Data all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<uint8_t>(i));
    auto text = base64Encode(all);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(base64Decode(text), all);
}

TEST(Base64, StrictRejectsWhatNoEncoderWrites) {
    // In "Zh==" the h is 33, binary 100001, and its low four bits belong to no byte, so they must
    // be zero; g, 32, is the valid symbol. "Zm9=" fails likewise on its low two bits.
    for (const char *bad : {"Zg", "Zg=", "Zm9", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n",
                            "Zg==Zg==", "Zm9v=", "Zg==x", "Zm-v", "=Zm9"}) {
        EXPECT_FALSE(base64Decode(bad)) << bad;
    }
}

TEST(Base64, LenientSkipsForeignCharactersButNotBrokenData) {
    EXPECT_EQ(decodedText("Zm9v\n\tYmFy\n", Base64Decoding::IgnoreUnknownCharacters), "foobar");
    EXPECT_EQ(decodedText("  Zm 9v Yg ==  \n", Base64Decoding::IgnoreUnknownCharacters), "foob");
    EXPECT_EQ(decodedText("Zm9vYg", Base64Decoding::IgnoreUnknownCharacters), "foob");
    // Unused low bits are dropped rather than refused.
    EXPECT_EQ(decodedText("Zh==", Base64Decoding::IgnoreUnknownCharacters), "f");
    // A fifth symbol alone carries six bits, too few for a byte.
    EXPECT_EQ(decodedText("Zm9vY", Base64Decoding::IgnoreUnknownCharacters), "<none>");
    EXPECT_EQ(decodedText("Zg==Zg==", Base64Decoding::IgnoreUnknownCharacters), "<none>");
}
