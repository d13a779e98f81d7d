// Form responses and answers: import rules, lookups, derived values and their change notices,
// mailbox texts, and the store's schema check.
#include "fixture.h"

#include <PlumoraData/bug_form.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/project.h>

#include <Stratyx/errors.h>
#include <Stratyx/testing.h>

using plr_test::parse;

namespace {

// Every test starts with the objects of project.json in the context. The ids used below, such as
// 501 to 503 and 9001 to 9003, belong to that fixture, and the tests dereference what find returns
// without a null check, so an id removed there crashes the test instead of failing an expectation.
class FormResponseTest : public plr_test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        auto project = PLRManagedFeedbackObject::importObject<PLRProject>(
            plr_test::readFixture("project.json"), *context);
        // A fatal failure inside SetUp makes gtest skip the test body, so no test runs against a
        // store without its project.
        ASSERT_TRUE(project.ok());
        project_ = *project;
    }
    // Null both when the lookup fails and when the id belongs to an object of another class, since
    // the cast is a dynamic one.
    template <typename T> std::shared_ptr<T> find(int64_t id) {
        auto found = PLRConvenience::findFeedbackObjectWithEntityName(*context, T::entityName(), id);
        return found.ok() ? std::dynamic_pointer_cast<T>(*found) : nullptr;
    }
    std::shared_ptr<PLRProject> project_;
};

TEST_F(FormResponseTest, AnswersImportWithoutNullsAndLinkTheirQuestions) {
    auto draft = find<PLRFormResponse>(503);
    EXPECT_FALSE(draft->isStub());
    auto title = find<PLRAnswer>(9001);
    EXPECT_EQ(title->values(), (platform::Value::Array{platform::Value("Crash"), platform::Value("again")}));
    // The single value is the first of the list: ["Crash", "again"] reads as "Crash".
    EXPECT_EQ(title->answerValue(), std::optional<platform::Value>(platform::Value("Crash")));
    EXPECT_FALSE(find<PLRAnswer>(9002)->values()); // "values" not an array
    EXPECT_EQ(title->object("question")->integerValue("remoteID"), std::optional<int64_t>(1001));
    EXPECT_EQ(title->question()->ID(), std::optional<int64_t>(1001));
}

// Form 999 is not in the store, so the import has no form through which to link question 1001,
// though the question itself came in with project.json.
TEST_F(FormResponseTest, AnswersWithAnUnknownFormStillFindTheirQuestion) {
    auto response = PLRManagedFeedbackObject::importObject<PLRFormResponse>(
        parse(
            R"({"id": 600, "form_id": 999, "answers": [{"id": 9100, "question_id": 1001, "values": ["x"]}]})"),
        *context);
    ASSERT_TRUE(response.ok());
    auto answer = find<PLRAnswer>(9100);
    // The stored relationship stays empty, while question() still reaches 1001; callers that need
    // the question should not read the relationship directly.
    EXPECT_FALSE(answer->object("question"));
    ASSERT_TRUE(answer->question());
    EXPECT_EQ(answer->question()->ID(), std::optional<int64_t>(1001));
}

TEST_F(FormResponseTest, SummaryKeysNullAndAbsent) {
    auto r = find<PLRFormResponse>(502);
    EXPECT_EQ(r->extractedTitle(), std::optional<std::string>("")); // null → ""
    EXPECT_FALSE(r->textValue("extractedIssueArea"));               // null → none
    // The first call sets both texts and the second carries only the id. A key that is absent must
    // leave the stored value alone, whereas the nulls checked above count as values.
    ASSERT_TRUE(
        r->setPropertiesFromJSONObject(parse(R"({"id": 502, "title": "Kept", "area": "audio"})")).ok());
    ASSERT_TRUE(r->setPropertiesFromJSONObject(parse(R"({"id": 502})")).ok());
    EXPECT_EQ(r->extractedTitle(), std::optional<std::string>("Kept"));
    EXPECT_EQ(r->textValue("extractedIssueArea"), std::optional<std::string>("audio"));
    // Neither of the two dictionaries mentions the feedback number, so 124 must survive both
    // calls.
    EXPECT_EQ(r->feedbackID(), std::optional<int64_t>(124));
    EXPECT_TRUE(r->isStub());
}

TEST_F(FormResponseTest, DerivedValuesPreferAnswers) {
    auto draft = find<PLRFormResponse>(503);
    EXPECT_EQ(draft->title(), std::optional<platform::Value>(platform::Value("Crash")));
    EXPECT_EQ(draft->findAnswerForRole(":title"), std::optional<platform::Value>(platform::Value("Crash")));
    // Two ":area" questions: the answer in the later group is the last one.
    EXPECT_EQ(draft->issueArea(), std::optional<platform::Value>(platform::Value("audio")));
    EXPECT_EQ(draft->issueAreaDisplay(), std::optional<std::string>("Audio & Sound"));
    auto pending = find<PLRFormResponse>(501);
    EXPECT_EQ(pending->title(), std::optional<platform::Value>(platform::Value("Needs logs")));
    // Without an area the display name is an empty text, not a missing one.
    EXPECT_EQ(pending->issueAreaDisplay(), std::optional<std::string>(""));
}

TEST_F(FormResponseTest, AnswersDictionaryByRoleLaterWins) {
    auto dictionary = find<PLRFormResponse>(503)->answersDictionary();
    // The dictionary keeps the whole list of values, where title() gives only the first of them.
    EXPECT_EQ(dictionary[":title"], parse(R"(["Crash", "again"])"));
    EXPECT_EQ(dictionary[":area"], parse(R"(["audio"])")); // the later ":area" question
    EXPECT_EQ(dictionary[":build"], parse("[]"));
    // The two ":area" questions share one key, so the later replaces the earlier and three entries
    // remain.
    EXPECT_EQ(dictionary.size(), 3u);
}

TEST_F(FormResponseTest, AnswerLookupsWarnOnMissingIdentifier) {
    auto draft = find<PLRFormResponse>(503);
    EXPECT_EQ(draft->answerWithID(9003)->questionID(), std::optional<int64_t>(1003));
    // The type of the identifier counts: the text "1001" matches nothing, the integer 1001 does.
    EXPECT_FALSE(draft->answerForQuestionID(platform::Value("1001")));
    EXPECT_TRUE(draft->answerForQuestionID(platform::Value(1001)));
    EXPECT_FALSE(draft->valueForQuestionID(1002)); // no answer: none, with the warning
}

TEST_F(FormResponseTest, MailboxTexts) {
    auto pending = find<PLRFormResponse>(501);
    EXPECT_EQ(pending->itemTitle(), "Needs logs");
    EXPECT_EQ(pending->itemSubtitle(), "FEEDBACK_DEFAULT_AREA \u2014 #123");
    auto complete = find<PLRFormResponse>(502);
    EXPECT_EQ(complete->itemTitle(), "UNTITLED_FEEDBACK");
    auto draft = find<PLRFormResponse>(503);
    // The mailbox title follows the extracted title alone, unlike title(), which prefers the
    // answer "Crash".
    draft->setValue("extractedTitle", platform::Value(""));
    EXPECT_EQ(draft->itemTitle(), "UNTITLED_FEEDBACK"); // even with a ":title" answer
    EXPECT_EQ(draft->itemSubtitle(), "Audio & Sound");  // the area's display name; not completed: no number
}

TEST_F(FormResponseTest, TitleObserversHearAnswerChanges) {
    auto draft = find<PLRFormResponse>(503);
    std::vector<platform::Value> seen;
    auto token = draft->observe("title", platform::kObserveNew,
                                [&](const platform::Change &change) { seen.push_back(change.newValue); });
    // The change is made on the answer, yet the response's observers of "title" must hear it with
    // the new value.
    find<PLRAnswer>(9001)->setAnswerValue(platform::Value("Hang"));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), platform::Value("Hang"));
    size_t before = seen.size();
    // The answer still decides the title, so only the number of notices is compared here, not the
    // value they carry.
    draft->setValue("extractedTitle", platform::Value("ignored"));
    EXPECT_GT(seen.size(), before);

    std::vector<platform::Value> unread;
    auto unreadToken = draft->observe("unread", platform::kObserveNew,
                                      [&](const platform::Change &c) { unread.push_back(c.newValue); });
    draft->setCompleted(true);
    draft->setRequiresAction(true);
    ASSERT_FALSE(unread.empty());
    // Two setters ran, and only the last notice is checked; how many came before it is left open.
    EXPECT_EQ(unread.back(), platform::Value(true));
}

TEST_F(FormResponseTest, UpdateExtractedValuesFromAnswers) {
    auto draft = find<PLRFormResponse>(503);
    // The extracted texts are separate stored values, so they take over the answers only when this
    // is called.
    draft->updateExtractedValuesFromAnswers();
    EXPECT_EQ(draft->extractedTitle(), std::optional<std::string>("Crash"));
    EXPECT_FALSE(draft->textValue("extractedIssueType")); // no ":type" question
}

// Needs only the temporary root, not a project or an open store, because the test writes its own
// store file.
class SchemaTest : public plr_test::EnvironmentTest {};

TEST_F(SchemaTest, StoreOfAnotherModelIsRefused) {
    std::string path = root().path() + "/Other.sqlite";
    Stratyx::testkit::writeIncompatibleStore(path, Stratyx::testkit::IncompatibleStore::OtherModel);
    auto opened = PLRFeedbackModel::openStore(path);
    // Fatal, because error() on the next line is meaningful only for a result that failed.
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code(), Stratyx::kIncompatibleStoreError);
}

} // namespace
