#include <foundation/text.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace platform;

namespace {
// "e" + combining acute, a flag (two regional indicators), "x", a thumbs-up emoji.
const std::string kMixed = "e\xCC\x81\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
                           "x\xF0\x9F\x91\x8D";
} // namespace

TEST(Text, BooleanReading) {
    const std::pair<const char *, bool> cases[] = {
        {"YES", true},    {"yes", true},  {"true", true}, {"T", true},      {"1", true},   {"9", true},
        {"  +007", true}, {"-1", true},   {"0001", true}, {"\n\t y", true}, {"NO", false}, {"no", false},
        {"false", false}, {"0", false},   {"000", false}, {"", false},      {"  ", false}, {"+", false},
        {"x1", false},    {"0x1", false}, {"- 1", false}, {"on", false},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(textBoolValue(text), expected) << '"' << text << '"';
}

TEST(Text, IntegerReadingSaturates) {
    const std::pair<const char *, int64_t> cases64[] = {
        {"42", 42},
        {"  -17abc", -17},
        {"+5", 5},
        {"abc", 0},
        {"", 0},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"9223372036854775808", std::numeric_limits<int64_t>::max()},
        {"99999999999999999999999", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"-9223372036854775809", std::numeric_limits<int64_t>::min()},
    };
    for (auto [text, expected] : cases64)
        EXPECT_EQ(textIntegerValue(text), expected) << text;
    EXPECT_EQ(textIntValue("2147483647"), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(textIntValue("2147483648"), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(textIntValue("-2147483649"), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(textIntValue(" 12 34"), 12);
}

TEST(Text, DoubleReading) {
    EXPECT_EQ(textDoubleValue(" 2.5kg"), 2.5);
    EXPECT_EQ(textDoubleValue("-1e3"), -1000.0);
    EXPECT_EQ(textDoubleValue("+.5"), 0.5);
    EXPECT_EQ(textDoubleValue("3."), 3.0);
    EXPECT_EQ(textDoubleValue("1e"), 1.0);
    EXPECT_EQ(textDoubleValue("abc"), 0.0);
    EXPECT_EQ(textDoubleValue("."), 0.0);
    EXPECT_EQ(textDoubleValue("inf"), 0.0);
    EXPECT_EQ(textDoubleValue("1e999"), HUGE_VAL);
    EXPECT_EQ(textDoubleValue("-1e999"), -HUGE_VAL);
    EXPECT_EQ(textDoubleValue("1e-999"), 0.0);

    EXPECT_EQ(parseInt64("-12"), -12);
    EXPECT_FALSE(parseInt64(" 12"));
    EXPECT_FALSE(parseInt64("9223372036854775808"));
    EXPECT_EQ(parseUInt64("18446744073709551615"), std::numeric_limits<uint64_t>::max());
    EXPECT_FALSE(parseUInt64("-1"));
    EXPECT_EQ(parseDouble("0.25"), 0.25);
    EXPECT_FALSE(parseDouble("nan"));
    EXPECT_FALSE(parseDouble("1e999"));
    EXPECT_FALSE(parseDouble("1.5x"));
}

TEST(Text, UTF16CountingWithEmojiAndCombiningMarks) {
    EXPECT_EQ(utf16Length(""), 0u);
    EXPECT_EQ(utf16Length("abc"), 3u);
    EXPECT_EQ(utf16Length("\xC3\xA9"), 1u); // precomposed é
    EXPECT_EQ(utf16Length(kMixed), 2u + 4u + 1u + 2u);

    EXPECT_EQ(utf16CharacterAt(kMixed, 1), u'\u0301');
    EXPECT_EQ(utf16CharacterAt(kMixed, 2), char16_t(0xD83C));
    EXPECT_EQ(utf16CharacterAt(kMixed, 3), char16_t(0xDDE9));
    EXPECT_EQ(utf16CharacterAt(kMixed, 6), u'x');
    EXPECT_FALSE(utf16CharacterAt(kMixed, 9));

    EXPECT_EQ(utf16Substring(kMixed, {0, 2}), "e\xCC\x81");
    EXPECT_EQ(utf16Substring(kMixed, {6, 3}), "x\xF0\x9F\x91\x8D");
    EXPECT_EQ(utf16Substring(kMixed, {9, 0}), "");
    EXPECT_FALSE(utf16Substring(kMixed, {9, 1}));
    EXPECT_FALSE(utf16Substring(kMixed, {10, 0}));
    EXPECT_FALSE(utf16Substring(kMixed, {TextRange::kNotFound, 0}));
    // Cutting through a surrogate pair leaves a replacement character, never broken UTF-8.
    EXPECT_EQ(utf16Substring(kMixed, {7, 1}), "\xEF\xBF\xBD");
    EXPECT_EQ(utf16SubstringFrom(kMixed, 6), "x\xF0\x9F\x91\x8D");
    EXPECT_EQ(utf16SubstringTo(kMixed, 2), "e\xCC\x81");
    EXPECT_FALSE(utf16SubstringFrom(kMixed, 10));

    EXPECT_EQ(composedCharacterRangeAt(kMixed, 1), (TextRange{0, 2}));
    EXPECT_EQ(composedCharacterRangeAt(kMixed, 3), (TextRange{2, 4}));
    EXPECT_EQ(composedCharacterRangeAt(kMixed, 8), (TextRange{7, 2}));
    EXPECT_FALSE(composedCharacterRangeAt(kMixed, 9));
}

TEST(Text, EncodingConversions) {
    EXPECT_EQ(fromUTF16(toUTF16(kMixed)), kMixed);
    EXPECT_EQ(toUTF16(kMixed).size(), utf16Length(kMixed));
    EXPECT_EQ(fromUTF16(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");

    const std::pair<std::string, bool> utf8Cases[] = {
        {"plain", true},         {kMixed, true},
        {"\xC3", false},         {"\xC0\xAF", false},
        {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
        {"\xFF", false},         {std::string("a\0b", 3), true},
    };
    for (const auto &[bytes, valid] : utf8Cases) {
        EXPECT_EQ(isValidUTF8(bytes), valid);
        Data d(bytes.begin(), bytes.end());
        EXPECT_EQ(textFromUTF8(d).has_value(), valid);
    }
    EXPECT_EQ(utf16Length("a\xFF"
                          "b"),
              3u);
}

TEST(Text, Comparing) {
    EXPECT_TRUE(std::is_lt(compareText("2", "10", kCompareNumeric)));
    EXPECT_TRUE(std::is_gt(compareText("2", "10")));
    EXPECT_TRUE(std::is_lt(compareText("file2.log", "file10.log", kCompareNumeric)));
    EXPECT_TRUE(std::is_lt(compareText("Req 9 b", "Req 10 a", kCompareNumeric)));
    EXPECT_TRUE(std::is_eq(compareText("a007", "a7", kCompareNumeric)));
    EXPECT_TRUE(std::is_lt(compareText("a", "ab", kCompareNumeric)));
    EXPECT_TRUE(std::is_lt(compareText("ABC", "abc")));
    EXPECT_TRUE(std::is_eq(caseInsensitiveCompare("ABC", "abc")));
    EXPECT_TRUE(std::is_lt(compareText("File2", "file10", kCompareNumeric | kCompareCaseInsensitive)));
    EXPECT_TRUE(equalsIgnoringCase("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"));
    // UTF-16 order: a supplementary character sorts before U+FFFD, unlike code-point order.
    EXPECT_TRUE(std::is_lt(compareText("\xF0\x9F\x91\x8D", "\xEF\xBF\xBD")));
}

TEST(Text, Searching) {
    EXPECT_EQ(rangeOfText(kMixed, "x"), (TextRange{6, 1}));
    EXPECT_EQ(rangeOfText("abcabc", "bc", kCompareBackwards), (TextRange{4, 2}));
    EXPECT_EQ(rangeOfText("Hello World", "WORLD", kCompareCaseInsensitive), (TextRange{6, 5}));
    EXPECT_FALSE(rangeOfText("Hello", "ell", kCompareAnchored).found());
    EXPECT_TRUE(rangeOfText("Hello", "hel", kCompareAnchored | kCompareCaseInsensitive).found());
    EXPECT_FALSE(rangeOfText("Hello", "").found());
    EXPECT_FALSE(containsText("short", "longer text"));
}

TEST(Text, TransformingAndTrimming) {
    EXPECT_EQ(lowercased("\xC3\x89T\xC3\xA9 ABC"), "\xC3\xA9t\xC3\xA9 abc");
    EXPECT_EQ(uppercased("stra\xC3\x9F"
                         "e"),
              "STRASSE");
    EXPECT_EQ(trimWhitespace(" \t a b \t\n"), "a b \t\n");
    EXPECT_EQ(trimWhitespaceAndNewlines("\r\n\xC2\xA0 a b \xE2\x80\xA8\n"), "a b");
    EXPECT_EQ(trimWhitespaceAndNewlines(" \n "), "");
    EXPECT_EQ(replacingOccurrences("a-b-c", "-", "--"), "a--b--c");
    EXPECT_EQ(replacingOccurrences("abc", "", "x"), "abc");
    EXPECT_EQ(shortestRealText(1.0), "1");
    EXPECT_EQ(shortestRealText(0.5), "0.5");
    EXPECT_EQ(shortestRealText(0.1), "0.1");
}
