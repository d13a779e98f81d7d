// Values shared by the wire-format tests: one of every kind a format can carry, and deep nesting.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <limits>
#include <string>

namespace formats_test {

using platform::Value;

// Every kind a property list holds (no null), with the integer and text boundaries that matter.
inline Value everyPlistKind() {
    return Value::dictionary({
        {"true", true},
        {"false", false},
        {"small", 7},
        {"negative", -42},
        {"int64Min", std::numeric_limits<int64_t>::min()},
        {"int64Max", std::numeric_limits<int64_t>::max()},
        {"uint64Max", Value::unsignedInteger(std::numeric_limits<uint64_t>::max())},
        {"twoTo63", Value::unsignedInteger(uint64_t{1} << 63)},
        {"real", 0.1},
        {"bigReal", 1e300},
        {"tinyReal", -2.5e-310},
        {"text", "plain"},
        {"markup", "a <b> & \"c\" 'd'"},
        {"unicode", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"empty", ""},
        {"spaces", "   "},
        {"data", Value(platform::Data{0, 1, 2, 0xFF, 0xFE})},
        {"emptyData", Value(platform::Data{})},
        {"date", Value(platform::Date{-978307200})},
        {"array", Value::array({1, "two", Value::array({}), Value::dictionary({})})},
        {"nested", Value::dictionary({{"inner", Value::dictionary({{"k", "v"}})}})},
        {"longText", std::string(300, 'x')},
        {"longArray", Value(Value::Array(20, Value(3)))},
    });
}

// `levels` arrays nested in one another, with a text at the bottom.
inline Value nestedArrays(size_t levels) {
    Value v("bottom");
    for (size_t i = 0; i < levels; ++i)
        v = Value(Value::Array{std::move(v)});
    return v;
}

} // namespace formats_test
