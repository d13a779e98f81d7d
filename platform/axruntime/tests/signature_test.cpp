// Signature texts: codes read back in order, malformed texts refused.
#include <axrt/signature.h>

#include <gtest/gtest.h>

namespace axrt {
namespace {

TEST(SignatureTest, ReadsResultAndArgumentCodes) {
    struct Case {
        const char *text;
        std::vector<std::string> codes;
    };
    // A braced name counts as one code, so "v{Point}{Point}" gives three.
    const std::vector<Case> cases = {
        {"v", {"v"}},
        {"v@c", {"v", "@", "c"}},
        {"@fffffcc", {"@", "f", "f", "f", "f", "f", "c", "c"}},
        {"v{Point}{Point}", {"v", "{Point}", "{Point}"}},
        {"{Rect}", {"{Rect}"}},
        {"@@:", {"@", "@", ":"}},
        {"vII@@", {"v", "I", "I", "@", "@"}},
    };
    for (const auto &c : cases) {
        auto codes = parseSignature(c.text);
        // Stops before the result of a failed parse is dereferenced.
        ASSERT_TRUE(codes.ok()) << c.text;
        EXPECT_EQ(*codes, c.codes) << c.text;
        EXPECT_EQ(joinSignature(*codes), c.text);
    }
}

TEST(SignatureTest, RefusesMalformedTexts) {
    // Among the refusals are an unclosed brace, empty braces, an unknown struct name, and v in an
    // argument's place.
    for (const char *text : {"", "x", "v{Rect", "v{Circle}", "@v", "{}", "v@\xff"}) {
        auto codes = parseSignature(text);
        EXPECT_FALSE(codes.ok()) << text;
    }
}

TEST(SignatureTest, ASignatureFitsASelectorWithOneCodePerColon) {
    // The first code is the result, so "v@c" leaves two for two colons, while "qq" leaves one for
    // a selector with none.
    EXPECT_TRUE(signatureFitsSelector("v@c", "setRingData:animated:"));
    EXPECT_TRUE(signatureFitsSelector("@", "date"));
    EXPECT_FALSE(signatureFitsSelector("v", "setDate:"));
    EXPECT_FALSE(signatureFitsSelector("qq", "x"));
}

} // namespace
} // namespace axrt
