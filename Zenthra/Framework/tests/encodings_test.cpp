// Base64, Base16, digests and filler of the encryption unit.
#include "fixture.h"

#include <ZTFEncryption.h>

#include <foundation/base64.h>
#include <foundation/text.h>

using platform::Data;
using testing::ElementsAre;

namespace {

// Checks Base64, Base16, the digests and the random filler against known answers, round trips and
// the platform's own Base64 coder. Results and logged messages are tested together, which pins
// down the inputs that are refused and those that quietly give an empty or shortened result. The
// buffer variants are given oversized or prefilled buffers so that stale content would be noticed.
// The helper here turns text literals into byte data for these comparisons.
Data bytes(std::string_view s) { return Data(s.begin(), s.end()); }

class EncodingsTest : public ZTFTest {};

TEST_F(EncodingsTest, Base64PadsFinalGroups) {
    EXPECT_EQ(ZTFEncodeBase64(bytes("abc")), "YWJj");
    EXPECT_EQ(ZTFEncodeBase64(bytes("ab")), "YWI=");
    EXPECT_EQ(ZTFEncodeBase64(bytes("a")), "YQ==");
    // The 24 bits split into 62, 63, 62, 63, which covers both symbols of the alphabet that are
    // neither letters nor digits.
    EXPECT_EQ(ZTFEncodeBase64(Data{0xFB, 0xFF, 0xBF}), "+/+/");
    EXPECT_TRUE(messages().empty());
}

TEST_F(EncodingsTest, Base64EncodeFailures) {
    // Empty and absent input both fail but log different messages, so the order of these two calls
    // matters to the list below.
    EXPECT_EQ(ZTFEncodeBase64(Data{}), std::nullopt);
    EXPECT_EQ(ZTFEncodeBase64(std::nullopt), std::nullopt);
    EXPECT_THAT(messages(), ElementsAre("Failed to encode!", "Invalid parameter!"));
    auto records = capture().records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, platform::log::Level::Error);
    EXPECT_EQ(records[0].sender, "ZTUnknown");
}

TEST_F(EncodingsTest, Base64DecodeCases) {
    struct Case {
        const char *text;
        std::optional<std::string> decoded;
    };
    // In "YR" the second character is 17, or 010001: its top two bits finish the byte "a" and 0001
    // is left over. Without "=" those bits are dropped; with "==" they make the text invalid. In
    // "YWJ=", "J" is 9, or 001001, and leaves 01 over.
    const Case cases[] = {
        {"", ""},
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YW Jj\r\nYQ==", "abca"}, // blanks and line breaks are skipped
        {"YQ==\n", "a"},           // no padding check after a trailing line break
        {"Y=Q=", "a"},             // "=" inside is skipped like any other byte
        {"YR", "a"},               // no "=": incomplete bits are dropped
        {"YR==", std::nullopt},    // with "=": leftover bits must be zero
        {"YWJ=", std::nullopt},    // "J" has a low bit set
        {"YWK=", std::nullopt},    // remainder 3 with low bits set
        {"YWJjZ=", std::nullopt},  // remainder 1
        {"YWJj=", std::nullopt},   // remainder 0
        {"YWJjZ", "abc"},          // remainder 1 without "=" gives nothing
    };
    for (const auto &c : cases) {
        auto decoded = ZTFDecodeBase64(std::string_view(c.text));
        if (c.decoded)
            EXPECT_EQ(decoded, bytes(*c.decoded)) << c.text;
        else
            EXPECT_EQ(decoded, std::nullopt) << c.text;
    }
    // Five of the cases above expect nullopt, and each logs one message; the lenient cases log
    // nothing. Adding a rejected case means raising this count.
    EXPECT_EQ(messages().size(), 5u);
    EXPECT_EQ(ZTFDecodeBase64(std::nullopt), std::nullopt);
    EXPECT_EQ(messages().back(), "Invalid parameter!");
}

TEST_F(EncodingsTest, Base64RoundTripsEveryByte) {
    Data all(256);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(i);
    // A step of 37 moves the remainder by 3 on by one each time (1, 38, 75 and so on), so no
    // padding, one "=" and two "=" all occur.
    for (size_t length = 1; length <= all.size(); length += 37) {
        Data part(all.begin(), all.begin() + static_cast<long>(length));
        EXPECT_EQ(ZTFDecodeBase64(*ZTFEncodeBase64(part)), part);
    }
}

// Every length across the wide steps (6 bytes, 8 characters) and their tails, against the
// platform's own coder; and a blank at every place, so the fast path breaks off at each offset.
TEST_F(EncodingsTest, Base64WideStepsAgreeWithThePlatformCoder) {
    Data data(70);
    // Multiplying by an odd number keeps the 70 bytes distinct modulo 256 while scattering them
    // over the range.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 151 + 7);
    for (size_t length = 1; length <= data.size(); ++length) {
        Data part(data.begin(), data.begin() + static_cast<long>(length));
        auto text = ZTFEncodeBase64(part);
        ASSERT_EQ(text, platform::base64Encode(std::span<const uint8_t>(part))) << length;
        EXPECT_EQ(ZTFDecodeBase64(*text), part) << length;
        // The step depends on the length: multiples of 3 try each position, and the others advance
        // by 2 or 3.
        for (size_t at = 0; at < text->size(); at += 1 + length % 3) {
            std::string broken = *text;
            broken.insert(at, at % 2 ? " " : "\n");
            EXPECT_EQ(ZTFDecodeBase64(broken), part) << length << " at " << at;
        }
    }
    // Skipped blanks are not errors, so none of the broken texts may have logged anything.
    EXPECT_TRUE(messages().empty());
}

TEST_F(EncodingsTest, Base64IntoAKeptBufferGivesExactlyTheResult) {
    // Starts longer than the first result, 8 characters, and shorter than the limit of neither
    // call's concern: the second result has 20, so both shrinking and growing are covered.
    std::string text = "left over from a longer result";
    ASSERT_TRUE(ZTFEncodeBase64(bytes("abcd"), text));
    EXPECT_EQ(text, "YWJjZA==");
    ASSERT_TRUE(ZTFEncodeBase64(bytes("abcdefghijklm"), text));
    EXPECT_EQ(text, "YWJjZGVmZ2hpamtsbQ==");
    EXPECT_FALSE(ZTFEncodeBase64(Data{}, text));
    EXPECT_TRUE(text.empty());

    // Forty filled bytes against a four-byte result: the equality fails if the old length or tail
    // survives.
    Data decoded(40, 0xEE);
    ASSERT_TRUE(ZTFDecodeBase64("YWJjZA==", decoded));
    EXPECT_EQ(decoded, bytes("abcd"));
    EXPECT_FALSE(ZTFDecodeBase64("YWJ=", decoded));
    EXPECT_TRUE(decoded.empty());
    // Decoding an empty text succeeds, unlike encoding empty data, and must still clear these
    // three bytes.
    decoded.assign(3, 1);
    ASSERT_TRUE(ZTFDecodeBase64("", decoded));
    EXPECT_TRUE(decoded.empty());
    EXPECT_THAT(messages(), ElementsAre("Failed to encode!", "Failed to decode!"));
}

TEST_F(EncodingsTest, Base16) {
    EXPECT_EQ(ZTFEncodeBase16(Data{0x0A, 0xFF}), "0aff");
    EXPECT_EQ(ZTFEncodeBase16(Data{}), "");
    EXPECT_EQ(ZTFDecodeBase16(std::string_view("0AfF")), (Data{0x0A, 0xFF}));
    // An odd last digit becomes the high half of a final byte, so "c" gives 0xC0.
    EXPECT_EQ(ZTFDecodeBase16(std::string_view("abc")), (Data{0xAB, 0xC0}));
    // Characters that are not hexadecimal are skipped before pairing, so "a-b c" reads like "abc",
    // and "xyz" gives empty data without a message.
    EXPECT_EQ(ZTFDecodeBase16(std::string_view("a-b c")), (Data{0xAB, 0xC0}));
    EXPECT_EQ(ZTFDecodeBase16(std::string_view("xyz")), Data{});
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(ZTFDecodeBase16(std::nullopt), std::nullopt);
    EXPECT_EQ(ZTFEncodeBase16(std::nullopt), std::nullopt);
    EXPECT_THAT(messages(), ElementsAre("Invalid parameter!", "Invalid parameter!"));
}

TEST_F(EncodingsTest, DigestKnownAnswers) {
    EXPECT_EQ(ZTFMD5AsString("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(ZTFSHA1AsString("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(ZTFSHA256AsString(bytes("abc")),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    // Absent text is hashed as empty text instead of being refused.
    EXPECT_EQ(ZTFMD5(std::nullopt), ZTFMD5(""));
    EXPECT_EQ(ZTFMD5("abc").size(), 16u);
    // Non-ASCII text is hashed over all of its UTF-8 bytes.
    EXPECT_EQ(ZTFMD5AsString("h\xc3\xa9llo"), "BE50E8478CF24FF3595BC7307FB91B50");
    EXPECT_EQ(ZTFSHA1AsString("h\xc3\xa9llo"), "35B5EA45C5E41F78B46A937CC74D41DFEA920890");
    EXPECT_EQ(ZTFDigestAsString({}), "");
}

TEST_F(EncodingsTest, RunningSHA1) {
    // Feeding "a" and then "bc" must equal hashing "abc" at once, so the split between updates has
    // no effect on the digest.
    auto context = ZTFSHA1Init();
    ZTFSHA1Update(context, bytes("a"));
    ZTFSHA1Update(context, bytes("bc"));
    EXPECT_EQ(ZTFSHA1Final(context), ZTFSHA1("abc"));

    // Each misuse logs once; the two updates share one message and the final call has its own
    // wording, in the singular.
    ZTFSHA1Update(nullptr, bytes("a"));
    ZTFSHA1Update(context, std::nullopt);
    EXPECT_EQ(ZTFSHA1Final(nullptr), std::nullopt);
    EXPECT_THAT(messages(), ElementsAre("Invalid parameters!", "Invalid parameters!", "Invalid parameter!"));
}

TEST_F(EncodingsTest, FillerWritesExactlyTheCount) {
    uint8_t area[10];
    // The bytes on either side of the eight requested ones act as guards: a write outside the
    // range would change 0xEE.
    std::fill(std::begin(area), std::end(area), 0xEE);
    ZTFMakeRandomString(area + 1, 8);
    EXPECT_EQ(area[0], 0xEE);
    EXPECT_EQ(area[9], 0xEE);
    for (int i = 1; i <= 8; ++i) {
        EXPECT_GE(area[i], '.');
        EXPECT_LE(area[i], 'U');
        EXPECT_NE(area[i], ':');
    }
    // A count of zero must leave even the first byte alone.
    ZTFMakeRandomString(area, 0);
    EXPECT_EQ(area[0], 0xEE);
}

TEST_F(EncodingsTest, FillerNeverDrawsTheColon) {
    Data big(4000);
    ZTFMakeRandomString(big.data(), big.size());
    EXPECT_EQ(std::count(big.begin(), big.end(), ':'), 0);
    // Needs an uneven draw: ";" has to come up more often than "A" in 4000 characters. A filler
    // that picked evenly among the allowed characters would fail this about half the time.
    EXPECT_GT(std::count(big.begin(), big.end(), ';'), std::count(big.begin(), big.end(), 'A'));
}

} // namespace
