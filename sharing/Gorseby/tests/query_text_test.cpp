// Search texts to predicates: blanks, tag queries, the word-start form with literal wildcards.
#include <Gorseby/query_text.h>

#include <search/metadata_query.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

// The environment captures the log, which is how the overlong text's warning can be checked.
class QueryTextTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

// Evaluates the predicate against an item that has a file name and no other attribute. A text that
// gives no predicate fails the test and returns false instead of being dereferenced.
bool nameMatches(const char *text, const char *name) {
    auto p = Gorseby::predicateForSearchText(text);
    EXPECT_TRUE(p) << text;
    return p && p->evaluateWithObject(platform::Value::dictionary({{search::kMDItemFSName, name}}));
}

} // namespace

// The limit is inclusive: 1,024 units still search and 1,025 is the first length refused, which is
// also what writes the warning.
TEST_F(QueryTextTest, BlanksAndOverlongTextsAskForNothing) {
    EXPECT_FALSE(Gorseby::predicateForSearchText(""));
    EXPECT_FALSE(Gorseby::predicateForSearchText(" \t\n "));
    EXPECT_FALSE(Gorseby::predicateForSearchText(std::string(1025, 'a')));
    EXPECT_TRUE(Gorseby::predicateForSearchText(std::string(1024, 'a')));
    EXPECT_TRUE(env_.log().contains("search text longer than 1024 characters: nothing searched"));
}

// The quote inside a"b stays in the name because the pattern runs on to the final quote and
// bracket. A trailing blank is refused by tagOfQuery() itself, yet the same query with blanks
// around it works through predicateForSearchText(), which trims first.
TEST_F(QueryTextTest, TagQueriesNeedANameAndNothingAround) {
    EXPECT_EQ(Gorseby::tagOfQuery("<tag:\"Red\">"), "Red");
    EXPECT_EQ(Gorseby::tagOfQuery("<tag:\"a\"b\">"), "a\"b");
    EXPECT_EQ(Gorseby::tagOfQuery("<tag:\"\">"), std::nullopt);
    EXPECT_EQ(Gorseby::tagOfQuery("x<tag:\"Red\">"), std::nullopt);
    EXPECT_EQ(Gorseby::tagOfQuery("<tag:\"Red\"> "), std::nullopt);
    auto tag = Gorseby::predicateForSearchText("  <tag:\"Red\">\n");
    ASSERT_TRUE(tag);
    EXPECT_TRUE(tag->evaluateWithObject(
        platform::Value::dictionary({{search::kMDItemTagNames, platform::Value::array({"Red"})}})));
    EXPECT_FALSE(tag->evaluateWithObject(platform::Value::dictionary({{search::kMDItemFSName, "Red"}})));
    // An empty tag name is searched as a name.
    EXPECT_TRUE(nameMatches("<tag:\"\">", "<tag:\"\"> notes"));
}

// Only a blank opens a new word, so the hyphen in "A-Report.txt" does not. "a*b.txt" is matched by
// the BEGINSWITH half, and "x a?c.txt" by the LIKE half, where the escaped question mark must
// still match itself.
TEST_F(QueryTextTest, NamesMatchAtTheStartOrAfterABlankIgnoringCaseAndDiacritics) {
    struct Case {
        const char *text;
        const char *name;
        bool expected;
    };
    const std::vector<Case> cases{
        {"rep", "Report.pages", true},     {"rep", "Annual Report.pages", true},
        {"rep", "Preparation.txt", false}, {"rep", "A-Report.txt", false},
        {"RESU", "résumé.doc", true},      {"a*b", "a*b.txt", true},
        {"a*b", "axxb.txt", false},        {"a?c", "abc.txt", false},
        {"a?c", "x a?c.txt", true},        {"(v1)", "Notes (v1).md", true},
        {"no match", "Nothing", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nameMatches(c.text, c.name), c.expected) << c.text << " / " << c.name;
}
