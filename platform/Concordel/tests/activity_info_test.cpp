// Activity descriptions as their files give them, and their coded form.
#include <Concordel/activity_info.h>
#include <Concordel/framework.h>

#include <foundation/json.h>
#include <foundation/keyed_archive.h>

#include <gtest/gtest.h>

namespace {

// Runs each description through activityWithPlist and, when it is accepted, through the archive
// and back. The rejected cases cover a missing or empty label, an invalid or non-text service,
// optional keys of the wrong kind, and a top-level array.
TEST(CNYActivityInfo, ADescriptionNeedsALabelAndAValidServiceAndOptionalKeysOfTheirKind) {
    struct Case {
        const char *plist;
        bool accepted;
    };
    // The first two cases differ in their optional keys, so the round trip below covers both unset
    // and set fields.
    const std::vector<Case> cases = {
        {R"({"label": "maps", "machServiceName": "com.corvane.concordel.mapssync"})", true},
        {R"({"label": "maps", "machServiceName": "a.b", "timeoutSeconds": 12.5,
             "durnipPrelaunchBundleIdentifier": "com.corvane.Maps"})",
         true},
        {R"({"machServiceName": "a.b"})", false},
        {R"({"label": "", "machServiceName": "a.b"})", false},
        {R"({"label": "maps", "machServiceName": "../escape"})", false},
        {R"({"label": "maps", "machServiceName": 7})", false},
        {R"({"label": "maps", "machServiceName": "a.b", "timeoutSeconds": "abc"})", false},
        {R"({"label": "maps", "machServiceName": "a.b", "durnipPrelaunchBundleIdentifier": 3})", false},
        {R"(["label", "maps"])", false},
    };
    for (const auto &c : cases) {
        auto info = CNYActivityInfo::activityWithPlist(*platform::json::read(c.plist));
        // Printing the source text shows which row failed, since all rows share this line.
        EXPECT_EQ(info.has_value(), c.accepted) << c.plist;
        if (info) {
            auto bytes = platform::archive::archive(info->encoded());
            ASSERT_TRUE(bytes.ok());
            // No further classes are listed, as an encoded description holds nothing but text and
            // numbers.
            auto back = platform::archive::unarchive(*bytes, {CNYActivityInfo::kClassName, {}});
            ASSERT_TRUE(back.ok());
            EXPECT_EQ(CNYActivityInfo::decode(*back), info) << c.plist;
        }
    }
}

// Code 2 is the one given its own description; 42 shows that other codes keep the domain and
// number. State 3 lies inside the name table and 9 beyond its five entries, where the fallback
// answers.
TEST(CNYErrorForCode, TheFrameworksDomainWithTheTimeOutDescribed) {
    EXPECT_TRUE(CNYErrorForCode(2).is("com.corvane.concordel", 2));
    EXPECT_EQ(CNYErrorForCode(2).localizedDescription(), "The activity timed out.");
    EXPECT_TRUE(CNYErrorForCode(42).is("com.corvane.concordel", 42));
    EXPECT_STREQ(CNYDeviceSyncStateName(3), "Complete");
    EXPECT_STREQ(CNYDeviceSyncStateName(9), "Unknown");
}

} // namespace
