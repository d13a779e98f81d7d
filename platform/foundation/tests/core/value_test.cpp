#include <foundation/error.h>
#include <foundation/value.h>

#include <gtest/gtest.h>

using platform::Value;

TEST(Value, KindsAndTypedReads) {
    Value v = Value::dictionary({{"b", true},
                                 {"i", 42},
                                 {"u", Value::unsignedInteger(18446744073709551615ull)},
                                 {"r", 0.5},
                                 {"t", "text"},
                                 {"n", Value::null()}});
    EXPECT_EQ(v["b"].asBool(), true);
    EXPECT_EQ(v["i"].asInt64(), 42);
    EXPECT_EQ(v["i"].asUInt64(), 42u);
    EXPECT_EQ(v["u"].asUInt64(), 18446744073709551615ull);
    EXPECT_FALSE(v["u"].asInt64());
    EXPECT_FALSE(v["t"].asInt64());
    EXPECT_FALSE(v["r"].asInt64());
    EXPECT_TRUE(v["n"].isNull());
    EXPECT_TRUE(v.contains("n"));
    EXPECT_FALSE(v.contains("missing"));
    EXPECT_TRUE(v["missing"].isNull());
}

// Small dictionaries are searched entry by entry, larger ones by halves: both find every key, none
// that only shares a length or a prefix with one.
TEST(Value, FindsKeysInSmallAndLargeDictionaries) {
    for (size_t count : {1u, 8u, 9u, 40u}) {
        Value::Dictionary entries;
        for (size_t i = 0; i < count; ++i)
            entries["k" + std::to_string(i)] = Value(static_cast<int64_t>(i));
        Value v(entries);
        for (size_t i = 0; i < count; ++i) {
            const Value *found = v.find("k" + std::to_string(i));
            ASSERT_NE(found, nullptr) << count;
            EXPECT_EQ(found->asInt64(), static_cast<int64_t>(i)) << count;
        }
        for (const char *missing : {"", "k", "kx", "j0", "k0 "})
            EXPECT_EQ(v.find(missing), nullptr) << count << " " << missing;
        *v.find("k0") = Value("changed");
        EXPECT_EQ(v["k0"], Value("changed"));
    }
}

TEST(Value, Description) {
    EXPECT_EQ(Value(1.0).description(), "1");
    EXPECT_EQ(Value(0.5).description(), "0.5");
    EXPECT_EQ(Value(true).description(), "1");
    EXPECT_EQ(Value().description(), "(null)");
    EXPECT_EQ(Value(platform::Date{0}).description(), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(Value::array({"a", "b c"}).description(), "(\n    a,\n    \"b c\"\n)");
    EXPECT_EQ(Value::dictionary({{"k", Value::array({1})}}).description(),
              "{\n    k = (\n        1\n    );\n}");
}

TEST(Error, DescriptionAndValueForm) {
    auto e = platform::Error::make("D", 7, "broke");
    EXPECT_EQ(e.description(), "Error Domain=D Code=7 \"broke\"");
    auto back = platform::Error::fromValue(e.toValue());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, e);
    EXPECT_EQ(platform::Error("X", 3).localizedDescription(),
              "The operation couldn\xE2\x80\x99t be completed. (X error 3.)");
}
