// JSON reading and writing: kinds, number boundaries, fragments, limits and the exact output layout.
#include "sample_values.h"

#include <foundation/json.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using platform::Value;
namespace json = platform::json;

// Starts from the shared property list sample, takes out the entries JSON has no form for, and
// adds a null, which a property list cannot hold. A data or date entry added to that sample must
// be erased here too, or the write in the round trip fails.
Value everyJsonKind() {
    Value v = formats_test::everyPlistKind();
    v.erase("data");
    v.erase("emptyData");
    v.erase("date");
    v.set("null", Value::null());
    v.set("escapes", "quote\" backslash\\ slash/ \b\f\n\r\t \x01 \x1F");
    return v;
}

TEST(Json, EveryKindRoundTripsCompactAndPretty) {
    Value original = everyJsonKind();
    for (bool pretty : {false, true}) {
        auto text = json::write(original, {.pretty = pretty});
        ASSERT_TRUE(text.ok()) << text.error().description();
        auto back = json::read(*text);
        ASSERT_TRUE(back.ok()) << back.error().description();
        EXPECT_EQ(*back, original) << *text;
    }
}

// The keys go in as b, a, c and come out as a, b, c, so the text does not depend on the order of
// insertion.
TEST(Json, WriterLayout) {
    Value v = Value::dictionary(
        {{"b", Value::array({1, "x/y"})}, {"a", Value::null()}, {"c", Value::dictionary({})}});
    EXPECT_EQ(*json::write(v), R"({"a":null,"b":[1,"x/y"],"c":{}})");
    // Pretty output indents by two spaces a level and puts a space on both sides of the colon,
    // while an empty container stays on one line as {}.
    EXPECT_EQ(*json::write(v, {.pretty = true}),
              "{\n  \"a\" : null,\n  \"b\" : [\n    1,\n    \"x/y\"\n  ],\n  \"c\" : {}\n}");
    // A whole double loses its fraction, so 1.0 becomes 1, but negative zero is written as -0.0
    // because an integer has no signed zero.
    EXPECT_EQ(*json::write(Value::array({0.5, 1.0, -0.0, "\x01"})), R"([0.5,1,-0.0,"\u0001"])");
}

// Integers up to 2^63 - 1 are signed, those from 2^63 to 2^64 - 1 are unsigned, and 2^64 falls
// back to a double. A fraction or an exponent makes a double even when the number is whole, as
// -1e2 does.
TEST(Json, IntegerBoundariesKeepTheirKind) {
    struct Case {
        const char *text;
        Value expected;
    } cases[] = {
        {"[9223372036854775807]", Value(INT64_MAX)},
        {"[-9223372036854775808]", Value(INT64_MIN)},
        {"[9223372036854775808]", Value::unsignedInteger(uint64_t{1} << 63)},
        {"[18446744073709551615]", Value::unsignedInteger(UINT64_MAX)},
        {"[18446744073709551616]", Value(18446744073709551616.0)},
        {"[1.0]", Value(1.0)},
        {"[-1e2]", Value(-100.0)},
    };
    for (const auto &c : cases) {
        auto v = json::read(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        EXPECT_EQ(v->at(0), c.expected) << c.text;
        // The kind is compared as well, so the test does not rest on how equality treats the same
        // number held as two kinds.
        EXPECT_EQ(v->at(0).kind(), c.expected.kind()) << c.text;
    }
}

TEST(Json, BareScalarNeedsFragmentsAllowed) {
    for (const char *text : {"5", "\"x\"", "null", "true"}) {
        auto strict = json::read(text);
        ASSERT_FALSE(strict.ok()) << text;
        EXPECT_TRUE(
            strict.error().is(platform::kGeneralErrorDomain, platform::kPropertyListReadCorruptError));
        EXPECT_TRUE(json::read(text, {.allowFragments = true}).ok()) << text;
    }
    EXPECT_EQ(*json::read("5", {.allowFragments = true}), Value(5));
    EXPECT_TRUE(json::read("null", {.allowFragments = true})->isNull());
}

TEST(Json, DepthLimit) {
    // nested(2) gives "[[]]", so the argument is exactly the number of open arrays at the deepest
    // point.
    auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_TRUE(json::read(nested(512)).ok());
    auto deep = json::read(nested(513));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().code(), platform::kPropertyListReadCorruptError);
    // A flood far beyond the limit stops early instead of exhausting memory or the stack.
    EXPECT_FALSE(json::read(nested(200000)).ok());
}

TEST(Json, MalformedTextIsAnError) {
    const char *cases[] = {
        "[\"\xFF\"]",         // invalid UTF-8
        "[\"\xC0\xAF\"]",     // overlong encoding
        "[\"\xED\xA0\x80\"]", // encoded surrogate
        "[\"\\ud800\"]",      // lone surrogate escape
        "",                   // nothing
        "[1,]",               // trailing comma
        "{\"a\" 1}",          // missing colon
        "[] []",              // trailing text
        "[1] x",              // trailing garbage
        "{\"a\":1",           // unterminated
        "[NaN]",              // not JSON
        "[1e400]",            // overflows to infinity, which no writer could give back
    };
    for (const char *text : cases) {
        auto v = json::read(text);
        ASSERT_FALSE(v.ok()) << text;
        EXPECT_EQ(v.error().code(), platform::kPropertyListReadCorruptError) << text;
        EXPECT_FALSE(v.error().localizedDescription().empty());
    }
}

TEST(Json, ErrorsGiveThePositionButNotTheInput) {
    // Unterminated, so the library's own message would quote the text read so far.
    auto v = json::read(R"({"token":"s3cr3t)");
    ASSERT_FALSE(v.ok());
    std::string description = v.error().localizedDescription();
    // The input is 16 bytes long and stops inside the string, so the position reported, counted
    // from 1, is the one just past the end.
    EXPECT_NE(description.find("byte 17"), std::string::npos) << description;
    EXPECT_EQ(description.find("s3cr3t"), std::string::npos) << description;
}

TEST(Json, DuplicateKeysLastWinsAndNullIsKept) {
    auto v = json::read(R"({"a":1,"n":null,"a":2})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ((*v)["a"], Value(2));
    // find tells a key holding null from an absent key: the first gives a pointer to a null value,
    // the second gives nullptr.
    ASSERT_NE(v->find("n"), nullptr);
    EXPECT_TRUE(v->find("n")->isNull());
    EXPECT_EQ(v->find("missing"), nullptr);
}

TEST(Json, ValuesJsonCannotHoldFailTheWrite) {
    Value cases[] = {
        Value(std::nan("")),      Value(HUGE_VAL),          Value(-HUGE_VAL),
        Value(platform::Data{1}), Value(platform::Date{0}), Value("\xFF"),
    };
    // Each value sits inside a dictionary, so one bad value below the top must fail the whole
    // write instead of being dropped or replaced.
    for (const Value &inner : cases) {
        auto text = json::write(Value::dictionary({{"k", inner}}));
        ASSERT_FALSE(text.ok()) << inner.description();
        EXPECT_TRUE(text.error().is(platform::kGeneralErrorDomain, platform::kPropertyListWriteInvalidError));
    }
    // C3 opens a two-byte UTF-8 sequence that never continues, which shows that keys are checked
    // as well as values.
    Value badKey = Value::dictionary({{"\xC3", 1}});
    EXPECT_FALSE(json::write(badKey).ok());
}

} // namespace
