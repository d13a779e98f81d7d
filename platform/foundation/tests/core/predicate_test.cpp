// Predicates over key paths: operators, options, LIKE's wildcards and escapes, arrays, errors.
#include <foundation/predicate.h>

#include <gtest/gtest.h>

using platform::Predicate;
using platform::Value;

namespace {

// A format that does not parse is reported here and then counts as no match. Without that report,
// a case expecting false would pass on a broken format.
bool matches(const char *format, std::vector<Value> args, const Value &object) {
    auto p = Predicate::parse(format, args);
    EXPECT_TRUE(p.ok()) << format << ": " << (p.ok() ? "" : p.error().description());
    return p.ok() && p->evaluateWithObject(object);
}

} // namespace

TEST(PredicateTest, OperatorsAndOptionsOverOneName) {
    const Value doc = Value::dictionary({{"name", "Résumé Report.txt"}});
    struct Case {
        const char *format;
        const char *argument;
        bool expected;
    };
    // [c] ignores case and [d] ignores accents, separately: "resume" under [c] alone still fails
    // on the é. LIKE and MATCHES must cover the entire name, so "Report*" and the bare expression
    // "Report" are false, while "* rep*" succeeds through the space before "Report".
    const std::vector<Case> cases{
        {"name BEGINSWITH %@", "Résumé", true},     {"name BEGINSWITH %@", "résumé", false},
        {"name BEGINSWITH[c] %@", "RÉSUMÉ", true},  {"name BEGINSWITH[c] %@", "resume", false},
        {"name BEGINSWITH[cd] %@", "RESUME", true}, {"name BEGINSWITH[d] %@", "Resume", true},
        {"name CONTAINS %@", "Report", true},       {"name ENDSWITH %@", ".txt", true},
        {"name == %@", "Résumé Report.txt", true},  {"name != %@", "x", true},
        {"name LIKE[cd] %@", "* rep*", true},       {"name LIKE %@", "R?sum? *.txt", true},
        {"name LIKE %@", "Report*", false},         {"name MATCHES %@", ".*Report\\.txt", true},
        {"name MATCHES %@", "Report", false},       {"name MATCHES[c] %@", "résumé.*", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(matches(c.format, {Value(c.argument)}, doc), c.expected) << c.format << " " << c.argument;
}

TEST(PredicateTest, LikeWildcardsEscapesAndAnchors) {
    // Both sides go through the same folding with both flags off, so these cases test the
    // wildcards and not the options.
    auto like = [](const char *text, const char *pattern) {
        return platform::likeMatches(platform::foldForComparison(text, false, false),
                                     platform::foldForComparison(pattern, false, false));
    };
    EXPECT_TRUE(like("", ""));
    EXPECT_TRUE(like("", "*"));
    EXPECT_FALSE(like("", "?"));
    EXPECT_TRUE(like("abc", "a*c"));
    // The first "bc" leaves text over, so the matcher has to move on to the later one.
    EXPECT_TRUE(like("abcbc", "*bc"));
    EXPECT_FALSE(like("abcb", "*bc"));
    EXPECT_TRUE(like("aXbYc", "a*b*c"));
    EXPECT_FALSE(like("ab", "a*b*c"));
    EXPECT_TRUE(like("ab", "a**b"));
    EXPECT_FALSE(like("aa", "a*a*a")); // runs may not overlap
    // The C++ literal holds a single backslash, which makes the star an ordinary character.
    EXPECT_TRUE(like("a*b", "a\\*b"));
    EXPECT_FALSE(like("axb", "a\\*b"));
    EXPECT_TRUE(like("a?b", "a\\?b"));
    EXPECT_FALSE(like("axb", "a\\?b"));
    EXPECT_TRUE(like("é", "?")); // one character, not one unit
    // A long run of near misses is no slower than its length times the pattern's.
    std::string text(20000, 'a');
    // Trying all ways to place five a's in 20,000 would not finish in reasonable time, and the
    // absent b means no early success.
    EXPECT_FALSE(like(text.c_str(), "*a*a*a*a*a*b"));
}

TEST(PredicateTest, JoinsKeyArgumentsArraysAndMissingValues) {
    // "user.tags" is one key that contains a dot, while "meta.n" further down steps into a nested
    // dictionary. Both spellings have to resolve.
    const Value doc = Value::dictionary({{"kMDItemFSName", "Plans"},
                                         {"user.tags", Value::array({"Red", "Blue"})},
                                         {"meta", Value::dictionary({{"n", 3}})}});
    EXPECT_TRUE(matches("%K CONTAINS %@", {Value("user.tags"), Value("Red")}, doc));
    // On an array CONTAINS compares whole elements, so "Re" does not find "Red" as it would inside
    // a string.
    EXPECT_FALSE(matches("%K CONTAINS %@", {Value("user.tags"), Value("Re")}, doc));
    // Arguments are used from left to right, keys and values alike. "* pl*" asks for a space
    // before "pl", which "Plans" lacks; it serves to find later words, and the BEGINSWITH half
    // covers the first one.
    EXPECT_TRUE(matches("%K BEGINSWITH[cd] %@ OR %K LIKE[cd] %@",
                        {Value("kMDItemFSName"), Value("x"), Value("kMDItemFSName"), Value("* pl*")},
                        doc) == false);
    EXPECT_TRUE(matches("%K BEGINSWITH[cd] %@ OR %K LIKE[cd] %@",
                        {Value("kMDItemFSName"), Value("pla"), Value("kMDItemFSName"), Value("* pla*")},
                        doc));
    EXPECT_TRUE(matches("meta.n == 3 AND NOT (kMDItemFSName == 'x')", {}, doc));
    // An absent key makes the comparison false and is not an error; nor is a text operator on a
    // number, as the next line shows.
    EXPECT_FALSE(matches("missing CONTAINS 'a'", {}, doc));
    EXPECT_FALSE(matches("meta.n BEGINSWITH[c] 'a' || meta.n == 4", {}, doc));
    auto p = Predicate::parse("%K CONTAINS %@ AND b == 1", {Value("user.tags"), Value("Red")});
    ASSERT_TRUE(p.ok());
    // Paths appear in the order of the format, with %K already replaced by its argument.
    EXPECT_EQ(p->keyPaths(), (std::vector<std::string>{"user.tags", "b"}));
}

TEST(PredicateTest, MalformedFormatsAreRefused) {
    // All of these fail while parsing, before any object is seen. That includes the broken regular
    // expression '(', placeholders with no argument, and a key path on the right-hand side.
    for (const char *format : {"", "name", "name CONTAINS", "name FOO 'a'", "name CONTAINS[x] 'a'",
                               "(name == 'a'", "name == 'a' extra", "name == 'unterminated", "name == %@",
                               "%K == 'a'", "name MATCHES '('", "name LIKE 3", "name == other"})
        EXPECT_FALSE(Predicate::parse(format).ok()) << format;
    // An argument is present this time, but a key has to be a string.
    EXPECT_FALSE(Predicate::parse("%K == 'a'", {Value(3)}).ok());
}
