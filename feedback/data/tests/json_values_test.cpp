// Portal JSON readers: kinds, booleans and the exact date format.
#include <PlumoraData/json_values.h>

#include <foundation/json.h>

#include <gtest/gtest.h>

namespace {

// Checks the readers that turn portal JSON into booleans, dates, numbers, text and containers.
// Each test builds its input with this helper or directly as a Value and passes it to one family
// of readers, with unsuitable kinds mixed in to show that they read as absent or as the default.
// Fragments are allowed because the boolean rows are bare values such as 0 or null, not objects or
// arrays.
platform::Value parse(std::string_view text) {
    return platform::json::read(text, platform::json::ReadOptions{.allowFragments = true}).value();
}

TEST(JSONValuesTest, BoolOrYes) {
    struct Row {
        const char *json; // nullptr: missing
        bool expected;
    };
    for (const Row &row :
         {Row{nullptr, true}, Row{"null", true}, Row{"0", false}, Row{"2", true}, Row{"false", false},
          Row{"\"NO\"", false}, Row{"\"yes\"", true}, Row{"\"0\"", false}, Row{"[]", true}}) {
        // The optional keeps the parsed value alive while the reader uses a pointer to it. An
        // empty one becomes a null pointer, which is a different input from a JSON null.
        std::optional<platform::Value> v =
            row.json ? std::optional<platform::Value>(parse(row.json)) : std::nullopt;
        EXPECT_EQ(PLRJSONBoolOrYes(v ? &*v : nullptr), row.expected) << (row.json ? row.json : "missing");
    }
}

TEST(JSONValuesTest, DatesInTheExactFormatOnly) {
    platform::Value exact("2026-05-04T03:02:01Z");
    auto date = PLRJSONDateFromString(&exact);
    ASSERT_TRUE(date);
    // 1 May 4 is 123 days after 1 January 2026, which is 1767225600. Adding 123 * 86400 and then
    // 10921 seconds for 03:02:01 gives 1777863721.
    EXPECT_EQ(date->unixSeconds(), 1777863721.0);
    for (const char *text :
         {"2026-05-04T03:02:01.123Z", "2026-05-04 03:02:01", "2026-05-04T03:02:01+01:00", ""}) {
        platform::Value v(text);
        EXPECT_FALSE(PLRJSONDateFromString(&v)) << text;
    }
    platform::Value number(5);
    EXPECT_FALSE(PLRJSONDateFromString(&number));
    EXPECT_FALSE(PLRJSONDateFromString(nullptr));
}

TEST(JSONValuesTest, KindsOtherThanNamedCountAsAbsent) {
    auto object =
        parse(R"({"s": "t", "n": 5, "ns": " 42 ", "r": 2.0, "f": 2.5, "a": [1], "o": {}, "z": null})");
    EXPECT_EQ(PLRJSONText(object, "s"), std::optional<std::string>("t"));
    EXPECT_FALSE(PLRJSONText(object, "n"));
    // Text with blanks around a whole number is read as that number, and so is 2.0. 2.5 gives
    // nothing and is not rounded.
    EXPECT_EQ(PLRJSONInteger(object, "ns"), std::optional<int64_t>(42));
    EXPECT_EQ(PLRJSONInteger(object, "r"), std::optional<int64_t>(2));
    EXPECT_FALSE(PLRJSONInteger(object, "f"));
    EXPECT_FALSE(PLRJSONInteger(object, "a"));
    EXPECT_TRUE(PLRJSONArray(object, "a"));
    EXPECT_FALSE(PLRJSONArray(object, "o"));
    EXPECT_TRUE(PLRJSONObject(object, "o"));
    EXPECT_TRUE(PLRJSONIsNull(object.find("z")));
    EXPECT_TRUE(PLRJSONIsNull(object.find("missing")));
    EXPECT_FALSE(PLRJSONNonNull(object.find("z")));
    EXPECT_EQ(PLRJSONStringOrEmpty(object.find("z")), "");
}

TEST(JSONValuesTest, DictionaryByIDTakesIntegerIdsAndTheLaterDuplicate) {
    auto array = parse(R"([{"id": 2, "v": "a"}, {"id": "1/../x"}, {"id": 1.5}, {"id": true},
                           {"id": null}, {}, 3, {"id": 2, "v": "b"}, {"id": 1}])");
    auto byID = PLRJSONDictionaryByID(array);
    // Identifiers stay in array order and are not sorted, and the repeated 2 is listed once.
    EXPECT_EQ(byID.order, (std::vector<int64_t>{2, 1}));
    EXPECT_EQ((*byID.elements.at(2))["v"], platform::Value("b"));
}

} // namespace
