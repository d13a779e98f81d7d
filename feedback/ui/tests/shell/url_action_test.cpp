// "corvanefeedback" URLs: which are valid, the query split, and the entity each action names.
#include <shell/PLRURLAction.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using platform::URL;

// The result is dereferenced unchecked, so each text passed in must be one that URL::fromString
// accepts.
URL url(const char *text) { return *URL::fromString(text); }

// A valid URL needs the lower-case scheme, a known action as host and that action's key in the
// query: "projectID" for new, "id" for the two survey actions. The check does not look at whether
// an id can be read.
TEST(URLAction, Validation) {
    struct Case {
        const char *text;
        bool valid;
    };
    const Case cases[] = {
        {"corvanefeedback://new?projectID=42", true},
        {"corvanefeedback://newSurvey?id=5", true},
        {"corvanefeedback://continueSurvey?id=7&x=1", true},
        {"corvanefeedback://newSurvey?bid=3", true}, // plain-text test: "bid" holds "id"
        {"corvanefeedback://new?id=3", false},
        {"CorvaneFeedback://new?projectID=42", false},
        {"corvanefeedback://open?projectID=42", false},
        {"corvanefeedback://newSurvey", false},
        {"https://new?projectID=1", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PLRURLAction::validateURL(url(c.text)), c.valid) << c.text;
    EXPECT_FALSE(PLRURLAction::validateURL(std::nullopt));
    EXPECT_TRUE(PLRURLAction::willOpenForApplication("com.example.any"));
}

TEST(URLAction, QueryAndTarget) {
    // The value of "a" ends as 2 because the later pair wins. "b=c=d" splits into three parts and
    // "e" into one, so both are dropped, and "%41" stays as written instead of becoming "A".
    auto items = PLRURLAction::queryItemsForURL(url("corvanefeedback://x?a=1&b=c=d&a=2&e&f=%41"));
    EXPECT_EQ(items, (std::map<std::string, std::string>{{"a", "2"}, {"f", "%41"}}));
    EXPECT_TRUE(PLRURLAction::queryItemsForURL(std::nullopt).empty());

    struct Case {
        const char *text;
        std::optional<std::string> entity;
        int64_t id;
    };
    // The "bid=3" URL passes validation, but its key is not "id", so no id is found and the entity
    // is still BugForm. The twenty-digit projectID exceeds the 64-bit range and is clamped to
    // INT64_MAX.
    const Case cases[] = {
        {"corvanefeedback://new?projectID=42", "Project", 42},
        {"corvanefeedback://continueSurvey?id=7&x=1", "FormResponse", 7},
        {"corvanefeedback://newSurvey?bid=3", "BugForm", 0},
        {"corvanefeedback://newSurvey?id=%20-5", "BugForm", 0}, // not decoded
        {"corvanefeedback://new?projectID=99999999999999999999", "Project", INT64_MAX},
        {"corvanefeedback://other?id=1", std::nullopt, 0},
    };
    for (const auto &c : cases) {
        auto action = PLRURLAction::actionWithURL(url(c.text));
        EXPECT_EQ(action->entityName(), c.entity) << c.text;
        // With value_or(0) a missing id and an id of 0 look the same, so a 0 in the table does not
        // tell which of them was returned.
        EXPECT_EQ(action->entityID().value_or(0), c.id) << c.text;
    }
    // Looks for the tail only, from the closing bracket on; the text before it is left open.
    EXPECT_NE(PLRURLAction::actionWithURL(url("corvanefeedback://new?projectID=1"))
                  ->description()
                  .find("] URLAction: corvanefeedback://new?projectID=1"),
              std::string::npos);
}

TEST(URLAction, EdgeCases) {
    struct Case {
        const char *text;
        bool valid;
        std::optional<std::string> entity;
        int64_t id;
    };
    // The host alone decides the entity: newSurvey without a query is invalid yet still names
    // BugForm, while NewSurvey names nothing. Ids keep their sign and are clamped at both ends, so
    // 12345678901234567890 gives INT64_MAX and the long negative one INT64_MIN.
    const Case cases[] = {
        {"corvanefeedback://?id=3", false, std::nullopt, 0},           // empty host
        {"corvanefeedback://newSurvey", false, "BugForm", 0},          // no query
        {"corvanefeedback://newSurvey?id==3", true, "BugForm", 0},     // "==": three parts, ignored
        {"corvanefeedback://newSurvey?id=1&id=2", true, "BugForm", 2}, // a later key wins
        {"corvanefeedback://newSurvey?id=-3", true, "BugForm", -3},    // a sign is read
        {"corvanefeedback://continueSurvey?id=12345678901234567890", true, "FormResponse", INT64_MAX},
        {"corvanefeedback://new?projectID=-99999999999999999999", true, "Project", INT64_MIN},
        {"corvanefeedback://NewSurvey?id=3", false, std::nullopt, 0}, // no case folding
        {"corvanefeedback://newSurvey?a=b=c&id=4", true, "BugForm", 4},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PLRURLAction::validateURL(url(c.text)), c.valid) << c.text;
        // An action is built for the invalid URLs too, so actionWithURL() does not depend on
        // validateURL() having passed.
        auto action = PLRURLAction::actionWithURL(url(c.text));
        EXPECT_EQ(action->entityName(), c.entity) << c.text;
        EXPECT_EQ(action->entityID().value_or(0), c.id) << c.text;
    }
}

} // namespace
