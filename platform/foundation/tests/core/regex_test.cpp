#include <foundation/regex.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace platform;

TEST(Regex, CompileErrorIsAnErrorWithOffset) {
    auto r = Regex::compile("abc[def");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().domain(), kGeneralErrorDomain);
    EXPECT_EQ(r.error().code(), kRegexPatternError);
    EXPECT_NE(r.error().localizedDescription().find("U_REGEX_MISSING_CLOSE_BRACKET"), std::string::npos);
    EXPECT_EQ(r.error().userInfo().at(kRegexPatternKey), Value("abc[def"));
    EXPECT_TRUE(r.error().userInfo().at(kRegexOffsetKey).isInteger());
    EXPECT_FALSE(Regex::compile("(unclosed"));
    EXPECT_FALSE(Regex::compile("*leading"));
}

TEST(Regex, MatchModes) {
    auto r = Regex::compile("^https://(www\\.)?example\\.com/", kRegexCaseInsensitive);
    ASSERT_TRUE(r);
    auto prefix = r->prefixMatch("HTTPS://Example.COM/path");
    ASSERT_TRUE(prefix);
    ASSERT_TRUE(prefix->has_value());
    EXPECT_EQ((*prefix)->text(), "HTTPS://Example.COM/");
    EXPECT_FALSE(r->prefixMatch("see https://example.com/")->has_value());

    auto caseSensitive = Regex::compile("abc");
    EXPECT_FALSE(*caseSensitive->matchesAnywhere("xABCx"));
    EXPECT_TRUE(*caseSensitive->matchesAnywhere("xabcx"));
    EXPECT_FALSE(*caseSensitive->matchesWhole("xabcx"));
    EXPECT_TRUE(*caseSensitive->matchesWhole("abc"));
    EXPECT_FALSE(caseSensitive->prefixMatch("xabc").value().has_value());
}

TEST(Regex, GroupsAndRangesInUTF16Units) {
    auto r = Regex::compile("(\\d+)-(x)?(\\d+)");
    ASSERT_TRUE(r);
    // The thumbs-up emoji takes two UTF-16 units.
    auto m = r->firstMatch("\xF0\x9F\x91\x8D 12-34");
    ASSERT_TRUE(m && m->has_value());
    const RegexMatch &match = **m;
    EXPECT_EQ(match.range(), (TextRange{3, 5}));
    EXPECT_EQ(match.texts, (std::vector<std::string>{"12-34", "12", "", "34"}));
    EXPECT_FALSE(match.groups[2].found());
    EXPECT_EQ(match.groups[3], (TextRange{6, 2}));

    auto all = r->allMatches("1-2 3-4 5-x6");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[2].texts[2], "x");
    EXPECT_EQ(*r->numberOfMatches("none"), 0u);
    EXPECT_EQ(*r->replacingMatches("a 1-2 b 3-4", "$3:$1 \\$"), "a 2:1 $ b 4:3 $");
}

TEST(Regex, CatastrophicBacktrackingTimesOut) {
    auto r = Regex::compile("(a+)+$");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->timeLimit(), Regex::kDefaultTimeLimit);
    std::string subject = std::string(30, 'a') + "b";
    auto m = r->firstMatch(subject);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().code(), kRegexTimeOutError);
    EXPECT_NE(m.error().localizedDescription().find("U_REGEX_TIME_OUT"), std::string::npos);
    auto whole = r->matchesWhole(subject);
    EXPECT_FALSE(whole);
    // A small limit is enough for an ordinary match.
    EXPECT_TRUE(*r->withTimeLimit(1).matchesAnywhere("aaa"));
}

TEST(Regex, EscapeQuotesLiterals) {
    const std::string host = "a.b-c.example.com(1)+[x]*?^$|\\/{2}";
    std::string pattern = "^";
    pattern += Regex::escape(host);
    pattern += '$';
    auto r = Regex::compile(pattern);
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r->matchesWhole(host));
    EXPECT_FALSE(*r->matchesWhole("aXb-c.example.com(1)+[x]*?^$|\\/{2}"));
    EXPECT_EQ(Regex::escape("plain text 123"), "plain text 123");
}

TEST(Regex, OneCompiledPatternServesManyThreads) {
    auto r = Regex::compile("(\\w+)@(\\w+)\\.com");
    ASSERT_TRUE(r);
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                std::string name = "user" + std::to_string(i);
                auto m = r->firstMatch("mail " + name + "@host.com now");
                if (!m || !m->has_value() || (*m)->texts[1] != name)
                    ++wrong[t];
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
