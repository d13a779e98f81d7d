// XML property lists: round trips, the writer's exact layout, what the reader tolerates and refuses.
#include "sample_values.h"

#include <foundation/plist.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using platform::Data;
using platform::Date;
using platform::Value;
namespace plist = platform::plist;

// Checks the XML property list code from both ends: values go out through plist::writeXML and come
// back through readXML, an expected document pins the writer's layout, and handwritten documents
// probe the reader. bytes turns text into the Data that plist::read takes, and plistText wraps an
// expected body in the fixed header and footer. The two refusal tests call plist::read and
// plist::write directly and compare the error's domain and code. The tests share no state.
Data bytes(std::string_view text) { return Data(text.begin(), text.end()); }

// Hands a read error back instead of failing, so each caller decides whether an error is expected.
platform::Result<Value> readXML(std::string_view text) {
    auto result = plist::read(bytes(text));
    if (!result)
        return std::move(result).error();
    // EXPECT, not ASSERT: the fatal form returns without a value, which a function with a result
    // cannot do.
    EXPECT_EQ(result->format, plist::Format::XML);
    return std::move(result->value);
}

// The body has to end with its own newline, since the closing tag is put straight after it.
std::string plistText(std::string_view body) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n") +
           std::string(body) + "</plist>\n";
}

TEST(PlistXML, EveryKindRoundTrips) {
    Value original = formats_test::everyPlistKind();
    // XML parsers turn a literal CR LF into one LF, so this text shows up a writer that leaves the
    // carriage return unescaped.
    original.set("carriageReturn", "line\r\nnext\ttab");
    original.set("infinity", HUGE_VAL);
    // Whole on purpose: the writer drops fractions of a second, and the equality at the end would
    // then fail.
    original.set("wholeSecond", Date{123456789});
    // With the dictionary around them, 511 arrays make 512 containers in one another.
    // MalformedInputIsAnError has 513 refused, so the two tests hold the depth limit from both
    // sides.
    original.set("deep", formats_test::nestedArrays(511));
    auto text = plist::writeXML(original);
    ASSERT_TRUE(text.ok()) << text.error().description();
    auto back = readXML(*text);
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ(*back, original);
}

TEST(PlistXML, WriterLayout) {
    // "b" is given before "a", yet the expected text has the keys sorted. The bytes 1, 2, 3 split
    // into the six-bit groups 0, 16, 8, 3, which Base64 spells AQID.
    Value v = Value::dictionary({{"b", Value::array({true, 3, Value(platform::Data{1, 2, 3})})},
                                 {"a", "x&y"},
                                 {"d", Date{0}},
                                 {"e", Value::array({})},
                                 {"r", 1.5}});
    // One tab for each level below the outermost container, which itself has none. An empty array
    // closes itself, and the document ends in a newline.
    EXPECT_EQ(*plist::writeXML(v), plistText("<dict>\n"
                                             "\t<key>a</key>\n"
                                             "\t<string>x&amp;y</string>\n"
                                             "\t<key>b</key>\n"
                                             "\t<array>\n"
                                             "\t\t<true/>\n"
                                             "\t\t<integer>3</integer>\n"
                                             "\t\t<data>AQID</data>\n"
                                             "\t</array>\n"
                                             "\t<key>d</key>\n"
                                             "\t<date>2001-01-01T00:00:00Z</date>\n"
                                             "\t<key>e</key>\n"
                                             "\t<array/>\n"
                                             "\t<key>r</key>\n"
                                             "\t<real>1.5</real>\n"
                                             "</dict>\n"));
}

TEST(PlistXML, OutputStrippedOfLineBreaksAndTabsStillParses) {
    Value original = formats_test::everyPlistKind();
    std::string text = *plist::writeXML(original);
    // No value in everyPlistKind holds a line break or tab, so only layout is lost here. Spaces
    // have to stay, because the "spaces" value and the attributes in the header need them.
    std::erase_if(text, [](char c) { return c == '\n' || c == '\t'; });
    auto back = readXML(text);
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ(*back, original);
}

// Seconds count from the start of 2001 in UTC, so times before it are negative. 67673 is 18 * 3600
// + 47 * 60 + 53, hence 18:47:53. The fraction is rounded down, not towards zero: -0.5 becomes -1,
// the last second of 2000, where cutting it off would give 2001-01-01.
TEST(PlistXML, DatesAreWholeSecondsInUTC) {
    struct Case {
        double seconds;
        const char *text;
    } cases[] = {
        {0, "2001-01-01T00:00:00Z"},     {-978307200, "1970-01-01T00:00:00Z"},
        {0.9, "2001-01-01T00:00:00Z"},   {-0.5, "2000-12-31T23:59:59Z"},
        {67673, "2001-01-01T18:47:53Z"}, {1014854400, "2033-02-28T00:00:00Z"},
    };
    for (const auto &c : cases) {
        std::string text = *plist::writeXML(Value(Date{c.seconds}));
        EXPECT_NE(text.find(std::string("<date>") + c.text + "</date>"), std::string::npos) << text;
        // The fraction is gone from the text, so what comes back equals the floor of the input,
        // not the input.
        EXPECT_EQ(*readXML(text), Value(Date{std::floor(c.seconds)})) << c.text;
    }
}

TEST(PlistXML, ReaderAcceptsDocumentTypeWrappedDataAndEntities) {
    // AAEC holds the bytes 0, 1, 2 and AwQF holds 3, 4, 5, so the wrapped and unbroken forms must
    // give the same data. &#65; is A in decimal and &#x42; is B in hexadecimal.
    auto v = readXML(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"http://example.invalid/plist.dtd\">\n"
        "<plist version=\"1.0\"><dict>\n"
        "  <key>wrapped</key><data>\n\tAAEC\n\tAwQF\n\t</data>\n"
        "  <key>unbroken</key><data>AAECAwQF</data>\n"
        "  <key>entities</key><string>&lt;&#65;&#x42;&amp;&gt;&quot;&apos;</string>\n"
        "  <key>cdata</key><string>a<![CDATA[<b>]]>c</string>\n"
        "  <key>blank</key><string>  </string>\n"
        "  <key>empty</key><string/>\n"
        "  <key>signed</key><integer> +12 </integer>\n"
        "  <key>nan</key><real>nan</real>\n"
        "</dict></plist>");
    ASSERT_TRUE(v.ok()) << v.error().description();
    Data expected{0, 1, 2, 3, 4, 5};
    EXPECT_EQ((*v)["wrapped"], Value(expected));
    EXPECT_EQ((*v)["unbroken"], Value(expected));
    EXPECT_EQ((*v)["entities"], Value("<AB&>\"'"));
    EXPECT_EQ((*v)["cdata"], Value("a<b>c"));
    // Text keeps its blanks even when it has nothing else, while the blanks around +12 in the
    // integer are dropped.
    EXPECT_EQ((*v)["blank"], Value("  "));
    EXPECT_EQ((*v)["empty"], Value(""));
    EXPECT_EQ((*v)["signed"], Value(12));
    // NaN is not equal to itself, so it is tested with isnan, not compared with an expected value.
    EXPECT_TRUE(std::isnan(*(*v)["nan"].asDouble()));
}

// The document is still accepted: each reference stays as its own source text, so neither the
// file's content nor the declared word can show up in the string.
TEST(PlistXML, ExternalAndCustomEntitiesAreNeverExpanded) {
    auto v = readXML(
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE plist [<!ENTITY secret SYSTEM \"file:///etc/hostname\"><!ENTITY word \"expanded\">]>\n"
        "<plist version=\"1.0\"><array><string>&secret;&word;</string></array></plist>");
    ASSERT_TRUE(v.ok()) << v.error().description();
    EXPECT_EQ(v->at(0), Value("&secret;&word;"));
}

TEST(PlistXML, MalformedInputIsAnError) {
    // Every tag is closed, which leaves the depth of 513 as the only reason to refuse this
    // document.
    std::string deep = std::string("<plist>") + [] {
        std::string s;
        for (int i = 0; i < 513; ++i)
            s += "<array>";
        for (int i = 0; i < 513; ++i)
            s += "</array>";
        return s;
    }() + "</plist>";
    // The two integers out of range lie one past uint64Max and one below int64Min, both of which
    // round-trip in everyPlistKind. A lone Base64 character carries six bits, too few for a byte.
    const std::string cases[] = {
        "",
        "<plist><dict><key>a</key></dict></plist>",               // key without value
        "<plist><dict><string>a</string><true/></dict></plist>",  // value where a key belongs
        "<plist><integer>18446744073709551616</integer></plist>", // beyond 64 bits
        "<plist><integer>-9223372036854775809</integer></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><integer>--1</integer></plist>",
        "<plist><real>1.5.2</real></plist>",
        "<plist><date>2001-01-01 00:00:00Z</date></plist>",
        "<plist><date>2001-02-30T00:00:00Z</date></plist>",
        "<plist><data>A</data></plist>", // dangling Base64
        "<plist><unknown/></plist>",
        "<plist></plist>",
        "<plist><array></plist>",                                        // not well formed
        "<plist><string>caf\xC3</string></plist>",                       // not UTF-8
        "<plist><dict><key>\xFF</key><string>v</string></dict></plist>", // key not UTF-8
        deep,
    };
    for (const auto &text : cases) {
        auto v = plist::read(bytes(text));
        // The message shows at most 80 characters, as the deep document runs to thousands.
        ASSERT_FALSE(v.ok()) << text.substr(0, 80);
        EXPECT_TRUE(v.error().is(platform::kGeneralErrorDomain, platform::kPropertyListReadCorruptError));
    }
}

TEST(PlistXML, ValuesXMLCannotCarryFailTheWrite) {
    Value cases[] = {
        Value::null(),
        Value("bell\x07"),
        Value("nul\0byte"),
        Value("\xEF\xBF\xBE"), // U+FFFE
        Value("\xEF\xBF\xBF"), // U+FFFF
        Value("\xFF"),         // not UTF-8
        Value::dictionary({{"key\x01", 1}}),
    };
    // The explicit length of 8 keeps the nul and the four letters after it; a C string would end
    // at "nul".
    cases[2] = Value(std::string("nul\0byte", 8));
    for (const Value &v : cases) {
        // Each value sits inside an array, so a bad value below the root has to fail the whole
        // write.
        auto text = plist::write(Value::array({v}), plist::Format::XML);
        ASSERT_FALSE(text.ok()) << v.description();
        EXPECT_TRUE(text.error().is(platform::kGeneralErrorDomain, platform::kPropertyListWriteInvalidError));
    }
    // Characters just inside the allowed ranges still write.
    EXPECT_TRUE(plist::writeXML(Value("\xEF\xBF\xBD \xF4\x8F\xBF\xBF")).ok());
}

} // namespace
