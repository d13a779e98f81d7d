// The fast JSON reader against the stepwise one over texts where they could part: whatever the fast
// reader takes must read the same, to the bit, stepwise; whatever it declines must be one the
// stepwise reader words (or reads); and json::read must answer exactly what the stepwise reader does.
#include <foundation/json_readers.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::Value;
namespace json = platform::json;
namespace readers = platform::json::readers;

std::string nested(size_t depth, const char *open = "[", const char *close = "]") {
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += open;
    for (size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

// An object with `count` keys in falling order, every third one repeated with a later value.
std::string fallingKeys(int count) {
    std::string text = "{";
    for (int i = count; i > 0; --i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        if (i % 3 == 0)
            text += "\"k" + std::to_string(i) + "\":\"again\",";
    }
    text.back() = '}';
    return text;
}

// Holds the two readers against each other on one text; answers whether the fast one took it.
bool fastTook(const std::string &text, const json::ReadOptions &options) {
    std::optional<Value> fast = readers::fast(text, options);
    auto stepwise = readers::stepwise(text, options);
    auto read = json::read(text, options);
    if (fast) {
        EXPECT_TRUE(stepwise.ok()) << "fast took what stepwise refuses: " << stepwise.error().description();
        if (stepwise.ok()) {
            EXPECT_TRUE(readers::identical(*fast, *stepwise))
                << fast->description() << stepwise->description();
        }
    }
    EXPECT_EQ(read.ok(), stepwise.ok());
    if (read.ok() && stepwise.ok()) {
        EXPECT_TRUE(readers::identical(*read, *stepwise));
    }
    if (!read.ok() && !stepwise.ok()) {
        EXPECT_EQ(read.error(), stepwise.error());
    }
    return fast.has_value();
}

TEST(JsonReaders, FastAndStepwiseAgreeOnTrickyTexts) {
    struct Case {
        std::string text;
        bool fast; // taken by the fast reader (without fragments, or with them for a bare scalar)
    };
    std::vector<Case> cases = {
        // Structure and white space.
        {"{}", true},
        {"[]", true},
        {" \t\r\n[1] \n", true},
        {R"({"a":{"b":[{}, [], [[]], {"c":null}]}})", true},
        {"\xEF\xBB\xBF{}", false}, // a byte-order mark: skipped stepwise
        {"", false},
        {" ", false},
        {"[1]x", false},
        {"[1],", false},
        {"[1,]", false},
        {R"({"a":1,})", false},
        {R"({"a"})", false},
        {"{1:2}", false},
        {"[", false},
        {"]", false},
        {"[true false]", false},
        {R"({"a":1 "b":2})", false},
        {std::string("[1]\0", 4), false},
        {std::string("[\0]", 3), false},
        {"[nul]", false},
        {"[truex]", false},
        {"[NaN]", false},
        {"[Infinity]", false},
        {"['a']", false},
        {"[1] // note", false},
        {"/* note */ [1]", false},
        // Keys: order, repeats (the last wins), escapes, code-point order.
        {R"({"b":1,"a":2})", true},
        {R"({"a":1,"b":2,"a":3})", true},
        {R"({"a":1,"a":{"x":1},"a":[2]})", true},
        {R"({"z":1,"Z":2,"":3,"\u00e9":4,"e\u0301":5,"a\u0000b":6,"a":7})", true},
        {R"({"é":1,"\u00e9":2})", true},
        {fallingKeys(300), true},
        // Numbers: kinds at every boundary, rounding, overflow, signs.
        {"[0,-0,0.0,-0.0,0e5,-0e-5]", true},
        {"[9223372036854775807,-9223372036854775808,9223372036854775808,18446744073709551615]", true},
        {"[18446744073709551616]", false},
        {"[-9223372036854775809]", false},
        {"[123456789012345678901234567890]", false},
        {"[1e2,1E+2,1e-2,-1.5E-3,100000000000000000000000e-3]", true},
        {"[0.1,0.30000000000000004,3.141592653589793238462643383279]", true},
        {"[0.1000000000000000055511151231257827021181583404541015625]", true},
        {"[1.7976931348623157e308,-1.7976931348623157e308]", true},
        {"[1.7976931348623159e308]", false},
        {"[1e400]", false},
        {"[-1e400]", false},
        {"[1e-400,4.9e-324,2.4e-324,2.5e-324,2.2250738585072011e-308]", true},
        {"[01]", false},
        {"[-01]", false},
        {"[.5]", false},
        {"[1.]", false},
        {"[+1]", false},
        {"[1e]", false},
        {"[-]", false},
        {"[0x10]", false},
        // Strings: escapes, surrogates, strict UTF-8, control characters.
        {R"(["\"\\\/\b\f\n\r\t","\u0000","\u001f","\uD83D\uDE00","\u20AC"])", true},
        {"[\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"]", true},
        {"[\"\x7F\"]", true},
        {R"(["\uD800"])", false},
        {R"(["\uDC00"])", false},
        {R"(["\uD800\u0041"])", false},
        {R"(["\uDBFF\uDFFF"])", true},
        {R"(["\x"])", false},
        {R"(["\u12"])", false},
        {"[\"\xC0\xAF\"]", false},
        {"[\"\xED\xA0\x80\"]", false},
        {"[\"\xF4\x90\x80\x80\"]", false},
        {"[\"\xE2\x82\"]", false},
        {"[\"\x80\"]", false},
        {"[\"\xFF\"]", false},
        {"[\"\x01\"]", false},
        {"[\"\t\"]", false},
        {"[\"abc]", false},
        {"[\xC3\xA9]", false},
        // Nesting: the default limit, simdjson's own limit, and texts past both.
        {nested(512), true},
        {nested(513), false},
        {nested(511, "{\"a\":", "}").insert(511 * 5, "{}"), true},
        {nested(512, "{\"a\":", "}").insert(512 * 5, "{}"), false},
        {nested(1100), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(fastTook(c.text, {}), c.fast);
        fastTook(c.text, {.allowFragments = true});
    }
}

TEST(JsonReaders, BareScalarsAndDepthOptions) {
    for (const char *scalar : {"1", "-0", "1.5", "\"x\"", "null", "true", "false", "18446744073709551616"}) {
        SCOPED_TRACE(scalar);
        EXPECT_FALSE(fastTook(scalar, {}));
        fastTook(scalar, {.allowFragments = true});
    }
    EXPECT_TRUE(fastTook("1", {.allowFragments = true}));
    EXPECT_FALSE(readers::fast(std::string_view(), {.allowFragments = true}));
    EXPECT_FALSE(json::read(std::string_view()).ok());
    EXPECT_FALSE(fastTook("[]", {.maxDepth = 0}));
    EXPECT_TRUE(fastTook("[]", {.maxDepth = 1}));
    EXPECT_FALSE(fastTook("[[]]", {.maxDepth = 1}));
    EXPECT_TRUE(fastTook(nested(20), {.maxDepth = 20}));
    EXPECT_FALSE(fastTook(nested(21), {.maxDepth = 20}));
    // Deeper than simdjson goes but within the caller's limit: read stepwise, and read all the same.
    EXPECT_FALSE(fastTook(nested(1500), {.maxDepth = 2000}));
    EXPECT_TRUE(json::read(nested(1500), {.maxDepth = 2000}).ok());
}

TEST(JsonReaders, IdenticalTellsWhatEqualityDoesNot) {
    EXPECT_EQ(Value(0.0), Value(-0.0));
    EXPECT_FALSE(readers::identical(Value(0.0), Value(-0.0)));
    EXPECT_FALSE(readers::identical(Value(1), Value::unsignedInteger(1)));
    EXPECT_FALSE(readers::identical(Value::array({1}), Value::array({1, 2})));
    EXPECT_FALSE(readers::identical(Value::dictionary({{"a", 1}}), Value::dictionary({{"b", 1}})));
    EXPECT_TRUE(readers::identical(Value::dictionary({{"a", Value::array({-0.0, "x"})}}),
                                   Value::dictionary({{"a", Value::array({-0.0, "x"})}})));
}

} // namespace
