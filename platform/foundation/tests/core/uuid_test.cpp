#include <foundation/uuid.h>

#include <gtest/gtest.h>

#include <set>

using platform::UUID;

TEST(UUID, TextIsUpperCaseAndParsesInEitherCase) {
    auto u = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(u->lowercaseHex(), "e621e1f8c36c495a93fc0c247a3e6e5f");
    EXPECT_EQ(UUID::fromString(u->uuidString()), u);
    EXPECT_EQ(u->bytes()[0], 0xE6);
    EXPECT_EQ(u->bytes()[15], 0x5F);
}

TEST(UUID, RejectsMalformedText) {
    for (const char *bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
                            "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"}) {
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
    }
}

TEST(UUID, RandomIsVersionFourAndDistinct) {
    std::set<UUID> seen;
    for (int i = 0; i < 100; ++i) {
        UUID u = UUID::random();
        EXPECT_EQ(u.bytes()[6] >> 4, 4);
        EXPECT_EQ(u.bytes()[8] >> 6, 2);
        EXPECT_EQ(u.uuidString()[14], '4');
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 100u);
}
