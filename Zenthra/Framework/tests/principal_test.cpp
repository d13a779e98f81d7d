// ZTFPrincipal: escaping and read-back, the cache and its notices, equality, archive forms, races.
#include <ZTFPrincipal.h>

#include <foundation/keyed_archive.h>

#include <gtest/gtest.h>

#include <thread>

using platform::Value;

namespace {

// Follows a name into its principal string and back. A space becomes "#" and an "@" becomes "%",
// which leaves one "@" as the border before the realm. Reading back turns each "#" into a space,
// so "a#b" returns as "a b".
TEST(PrincipalTest, EscapingAndReadBack) {
    struct Case {
        const char *userName;
        const char *principalString;
        const char *readBack;
    };
    const Case cases[] = {
        {"jane doe", "jane#doe@R", "jane doe"},
        {"jane@home", "jane%home@R", "jane@home"},
        {"a#b", "a#b@R", "a b"}, // the escaping is lossy for "#" and "%"
        {"a%b", "a%b@R", "a@b"},
    };
    for (const auto &c : cases) {
        auto principal = ZTFPrincipal::principalWithUserName(c.userName, "R");
        EXPECT_EQ(principal->principalString(), c.principalString);
        auto back = ZTFPrincipal::principalWithPrincipalString(c.principalString);
        EXPECT_EQ(back->userName(), c.readBack);
        EXPECT_EQ(back->realm(), "R");
    }
}

TEST(PrincipalTest, SetPrincipalStringNeedsExactlyOneAt) {
    auto principal = ZTFPrincipal::principalWithUserName("u", "R");
    // Two "@" or none: the text is refused as a whole, and both user name and realm keep their old
    // values.
    for (const char *text : {"a@b@c", "nothing"}) {
        principal->setPrincipalString(text);
        EXPECT_EQ(principal->userName(), "u") << text;
        EXPECT_EQ(principal->realm(), "R") << text;
    }
    // Unlike a malformed text, nullopt is accepted and clears both parts.
    principal->setPrincipalString(std::nullopt);
    EXPECT_EQ(principal->userName(), std::nullopt);
    EXPECT_EQ(principal->realm(), std::nullopt);
}

TEST(PrincipalTest, MissingPartsAndDescription) {
    auto principal = ZTFPrincipal::principalWithUserName("jane doe", std::nullopt);
    // A principal string needs both parts, while the description puts "<NULL>" in place of the
    // missing one.
    EXPECT_EQ(principal->principalString(), std::nullopt);
    EXPECT_EQ(principal->description(), "jane#doe@<NULL>");
    // An empty user name counts as a missing one.
    EXPECT_EQ(ZTFPrincipal::principalWithUserName("", "R")->description(), "<NULL>@R");
    EXPECT_EQ(principal->hash(), 0u);
    principal->setRealm("R");
    EXPECT_EQ(principal->description(), "jane#doe@R");
}

TEST(PrincipalTest, CacheDropsAreAnnounced) {
    auto principal = ZTFPrincipal::principalWithUserName("u", "R");
    int notices = 0;
    auto token =
        principal->observe("principalString", platform::kObserveNew, [&](const platform::Change &change) {
            ++notices;
            // The notice carries null rather than the new string: it says that the old value is
            // gone, and an observer has to ask again.
            EXPECT_EQ(change.newValue, Value::null());
        });
    // Read first so that there is a string to drop. Setting the same name again then gives no
    // notice, and emptying it gives exactly one.
    ASSERT_EQ(principal->principalString(), "u@R");
    principal->setUserName("u"); // no change
    EXPECT_EQ(notices, 0);
    principal->setUserName("");
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(principal->userName(), std::nullopt);
    EXPECT_EQ(principal->principalString(), std::nullopt);
}

TEST(PrincipalTest, Equality) {
    auto a = ZTFPrincipal::principalWithUserName("a b", "R");
    auto b = ZTFPrincipal::principalWithUserName("a#b", "R");
    EXPECT_EQ(a->principalString(), b->principalString());
    // Equality goes by the parts, not by the string: "a b" and "a#b" both give "a#b@R" and still
    // differ.
    EXPECT_FALSE(a->isEqual(b.get()));
    EXPECT_TRUE(a->isEqual(a->copy().get()));
    EXPECT_EQ(a->hash(), a->copy()->hash());
    auto empty1 = ZTFPrincipal::principalWithUserName("u", std::nullopt);
    auto empty2 = ZTFPrincipal::principalWithUserName("u", std::nullopt);
    // Two principals without a realm are not equal even with the same user name; only the
    // comparison of one with itself holds.
    EXPECT_FALSE(empty1->isEqual(empty2.get()));
    EXPECT_TRUE(empty1->isEqualTo(empty1.get()));
    EXPECT_FALSE(a->isEqual(nullptr));
}

TEST(PrincipalTest, ArchiveForms) {
    auto principal = ZTFPrincipal::principalWithUserName("jane doe", "R");
    auto bytes = platform::archive::archive(principal->encodeWithCoder());
    ASSERT_TRUE(bytes);
    auto coded = platform::archive::unarchive(*bytes, {kZTFPrincipalClassName, {}});
    ASSERT_TRUE(coded);
    EXPECT_EQ(coded->find(kZTFPrincipalArchiveKeyName)->textOr(), "jane doe");
    auto back = ZTFPrincipal::initWithCoder(*coded);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(principal.get()));
    // A value of the wrong kind gives null instead of a principal with missing parts.
    EXPECT_EQ(ZTFPrincipal::initWithCoder(Value("x")), nullptr);

    auto items = principal->encodeSequentially();
    // The order is fixed, user name before realm, and the name is stored unescaped.
    EXPECT_EQ(items, (Value::Array{Value("jane doe"), Value("R")}));
    EXPECT_TRUE(ZTFPrincipal::initSequentially(items)->isEqual(principal.get()));
}

TEST(PrincipalTest, SettersRaceSafely) {
    auto principal = ZTFPrincipal::principalWithUserName("u", "R");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([principal, t] {
            for (int i = 0; i < 200; ++i) {
                // The threads are out of step: at i = 0 they write user0, user1, user2 and user0,
                // so different names meet.
                principal->setUserName("user" + std::to_string((t + i) % 3));
                principal->setRealm(i % 2 ? "R1" : "R2");
                auto text = principal->principalString();
                if (text) {
                    // The first and last "@" coincide only if there is no second one, so a string
                    // mixed from two writes with an extra "@" would fail here.
                    EXPECT_EQ(text->find('@'), text->rfind('@'));
                }
                principal->setPrincipalString("x@R3");
                (void)principal->description();
            }
        });
    for (auto &thread : threads)
        thread.join();
    // No thread ever clears a part, so whichever write came last, both are present.
    EXPECT_TRUE(principal->principalString().has_value());
}

} // namespace
