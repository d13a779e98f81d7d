// Rich text read into attributed text: text, escapes, formatting runs, colours, skipped
// destinations, and documents that are refused.
#include <foundation/attributed_text.h>

#include <gtest/gtest.h>

namespace {

using namespace platform;

// The iterator pair copies exactly the view's bytes, so no terminating NUL reaches the reader.
Result<AttributedText> read(std::string_view rtf) {
    return AttributedText::fromRTF(Data(rtf.begin(), rtf.end()));
}

TEST(AttributedText, TextEscapesAndRuns) {
    auto text =
        read(R"({\rtf1\ansi\ansicpg1252{\fonttbl\f0\fswiss Helvetica;}{\colortbl;\red255\green0\blue0;})"
             R"({\*\generator Hidden;}\f0\fs24 Hello {\b bold\b0} and \i italic\i0  \cf1 red\cf0\par )"
             R"(caf\'e9 \u8364? \uc0\u55357\u56832  x\tab y\~z \{q\}}")");
    ASSERT_TRUE(text.ok()) << text.error().description();
    EXPECT_EQ(text->string(),
              "Hello bold and italic red\ncaf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 x\ty\xC2\xA0z {q}");
    ASSERT_GE(text->runs().size(), 5u);
    // "Hello " is six characters long, which puts "bold" at location 6 with length 4.
    EXPECT_EQ(text->runs()[0].range, (TextRange{0, 6}));
    // \fs counts half points, so \fs24 is 12 points.
    EXPECT_EQ(text->runs()[0].attributes.pointSize, 12);
    EXPECT_TRUE(text->runs()[1].attributes.bold);
    EXPECT_EQ(text->runs()[1].range, (TextRange{6, 4}));
    bool sawRed = false, sawItalic = false;
    // Holds the end of the runs seen so far, where the next one has to begin.
    size_t covered = 0;
    for (const auto &run : text->runs()) {
        EXPECT_EQ(run.range.location, covered); // no gaps, no overlaps
        covered += run.range.length;
        sawRed = sawRed || run.attributes.color == 0xFF0000u;
        sawItalic = sawItalic || run.attributes.italic;
    }
    EXPECT_EQ(covered, text->length());
    EXPECT_TRUE(sawRed && sawItalic);
}

TEST(AttributedText, PlainUTF8BytesAndRefusedDocuments) {
    // C3 BC and C3 9F are valid UTF-8 and stay as they are, while a lone 93 or 94 is not and is
    // read as a code page 1252 quote.
    auto utf8 = read("{\\rtf1 gr\xC3\xBC\xC3\x9F \x93quoted\x94}");
    ASSERT_TRUE(utf8.ok());
    EXPECT_EQ(utf8->string(), "gr\xC3\xBC\xC3\x9F \xE2\x80\x9Cquoted\xE2\x80\x9D");

    // The braces balance, so nesting depth is the one reason to refuse this document.
    std::string deep = "{\\rtf1 " + std::string(300, '{') + "x" + std::string(300, '}') + "}";
    for (std::string_view bad : {std::string_view("plain text"), std::string_view("{\\rtf1 cut"),
                                 std::string_view("{\\rtf1 \\'zz}"), std::string_view(deep)})
        EXPECT_FALSE(read(bad).ok()) << bad.substr(0, 40);
    EXPECT_FALSE(AttributedText::fromRTF({}).ok());
}

} // namespace
