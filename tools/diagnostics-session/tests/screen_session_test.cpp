// The screen tests through the tool as its users run them: the command data, assets and drive
// scripts of testing/screens on a simulated phone, the record printed.
#include <testing/diagserver/child_process.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

std::string screens(const std::string &name) { return std::string(SCREEN_TESTS_DATA) + "/" + name; }

// A file that cannot be opened gives an empty string, not an error.
std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts matches that do not overlap: "aa" is found once in "aaa", as the search resumes after the
// whole match. The part must not be empty, or the search would never move on.
size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

TEST(ScreenSession, EachScreenTestWithItsDataAndScript) {
    const struct {
        const char *test;
        std::vector<std::string> extra; // after the common flags
        std::vector<std::string> expected;
        // The exact number of "hit":true in the record. The cases with 0 therefore also check that
        // no hit was recorded.
        size_t hits;
    } cases[] = {
        {"3904", {"--drive", screens("tap-targets.json")}, {"\"k\":3904", "\"s\":0"}, 3},
        {"3906",
         {"--assets", screens("images"), "--drive", screens("mark-and-done.json")},
         {"\"k\":3906", "\"s\":1", "\"image\":\"pattern-white.png\""},
         0},
        // A minute untouched, on a clock page moving ten times real time.
        {"3905", {"--time-scale", "10"}, {"\"k\":3905", "\"s\":0"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.test);
        // The flags every case shares come first and its own are appended. Case 3905 thus passes
        // --time-scale twice, 60 and then 10, and relies on the later one: at 10 its untouched
        // minute takes about six real seconds, at 60 it would take one.
        std::vector<std::string> args = {DIAGNOSTICS_SESSION_PROGRAM,
                                         "--time-scale",
                                         "60",
                                         "--hardware",
                                         "phone",
                                         "--test",
                                         c.test,
                                         "--data",
                                         fileText(screens(std::string(c.test) + ".json"))};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        testing_diagserver::ChildProcess session(std::move(args));
        auto [lines, status] = session.finish();
        EXPECT_EQ(status, 0) << ::testing::PrintToString(lines);
        // Stays empty when no line starts with "results: ", and the expected parts below then
        // fail. With several such lines the last one is kept.
        std::string record;
        for (const auto &line : lines)
            if (line.rfind("results: ", 0) == 0)
                record = line;
        for (const auto &part : c.expected)
            EXPECT_THAT(record, HasSubstr(part));
        EXPECT_EQ(count(record, "\"hit\":true"), c.hits) << record;
        EXPECT_THAT(lines, Contains("diagnostics-session: done"));
    }
}

} // namespace
