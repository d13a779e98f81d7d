// Conditional questions and file requirements: the evaluator, condition questions, predicates,
// patterns (with their time limit) and icons.
#include "fixture.h"

#include <PlumoraData/bug_form.h>
#include <PlumoraData/catalogue_files.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/project.h>

#include <testing/log_capture.h>

#include <foundation/user_defaults.h>

#include <algorithm>

using plr_test::parse;

namespace {

// Runs the rules that decide whether a question is asked and which files a response needs, against
// a project imported from a JSON fixture. Tests change the stored answers through answer(), then
// ask the response or a requirement again, so each result follows from the answers as they stand
// at that moment. The evaluator treats what it cannot judge as true, which means the question is
// asked. Captured log lines tell a refused or failed evaluation from an ordinary result.
class ConditionsTest : public plr_test::StoreFixture {
protected:
    // The base fixture has to run first, since it supplies the context for the import. The log
    // level is written to the process-wide defaults, which is why TearDown removes it.
    void SetUp() override {
        StoreFixture::SetUp();
        auto project = PLRManagedFeedbackObject::importObject<PLRProject>(
            plr_test::readFixture("conditions_project.json"), *context);
        ASSERT_TRUE(project.ok()) << project.error().description();
        response_ = find<PLRFormResponse>(100);
        ASSERT_TRUE(response_);
        platform::UserDefaults::standard().setInteger(PLRLogLevelKey, 4);
    }
    void TearDown() override {
        platform::UserDefaults::standard().removeObject(PLRLogLevelKey);
        StoreFixture::TearDown();
    }
    // Gives null both when the lookup fails and when the object found has another type.
    template <typename T> std::shared_ptr<T> find(int64_t id) {
        auto found = PLRConvenience::findFeedbackObjectWithEntityName(*context, T::entityName(), id);
        return found.ok() ? std::dynamic_pointer_cast<T>(*found) : nullptr;
    }
    // Dereferences the lookup unchecked, so the ID must belong to an answer in the imported
    // project.
    void answer(int64_t answerID, const char *valuesJSON) {
        find<PLRAnswer>(answerID)->setAnswerValue(parse(valuesJSON));
    }
    // Sorted so that comparisons do not depend on the order in which the response lists its
    // requirements.
    std::vector<int64_t> requirementIDs(const PLRFormResponse &r) {
        std::vector<int64_t> ids;
        for (const auto &req : r.fileRequirements())
            ids.push_back(*req->ID());
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::shared_ptr<PLRFormResponse> response_;
};

TEST_F(ConditionsTest, EvaluatorTable) {
    struct Row {
        const char *area; // values JSON of the ":area" answer
        const char *type;
        const char *expression;
        bool expected;
    };
    // In the three-part chain, area C and type B give (false or true) and true, so true; area D
    // turns the last part false, and with it the whole. Other rows fix the edge cases: text
    // compares case-sensitively, two selected values do not equal one of them, an unknown name has
    // no value and so differs from "x", and an unknown operator or an empty expression gives true.
    // The text "no" counts as false.
    const std::vector<Row> rows = {
        {R"(["Network"])", "[]", R"([":area", ":==", "Network"])", true},
        {"[]", "[]", R"([":area", ":==", "Network"])", false},
        {"[]", "[]", R"([":area", ":!=", "Network"])", true},
        {R"(["network"])", "[]", R"([":area", ":==", "Network"])", false},
        {R"(["Network"])", R"(["Crash"])",
         R"([[":type", ":==", "Crash"], ":and", [":area", ":==", "Network"]])", true},
        {R"(["Network"])", R"(["Hang"])",
         R"([[":type", ":==", "Crash"], ":and", [":area", ":==", "Network"]])", false},
        {R"(["C"])", R"(["B"])",
         R"([[":type", ":==", "A"], ":or", [":type", ":==", "B"], ":and", [":area", ":==", "C"]])", true},
        {R"(["D"])", R"(["B"])",
         R"([[":type", ":==", "A"], ":or", [":type", ":==", "B"], ":and", [":area", ":==", "C"]])", false},
        {R"(["Network"])", "[]", R"([[":area", ":==", "Network"]])", true},
        {"[]", "[]", R"([":area", ":like", "x"])", true},
        {R"(["Network", "Printing"])", "[]", R"([":area", ":==", "Printing"])", false},
        {"[]", "[]", R"([":nobody", ":!=", "x"])", true},
        {"[]", "[]", "[]", true},
        {"[]", "[]", R"([0, ":or", 1])", true},
        {"[]", "[]", R"([1, ":and", "no"])", false},
    };
    for (const Row &row : rows) {
        answer(1001, row.area);
        answer(1002, row.type);
        EXPECT_EQ(response_->evaluateConditional(parse(row.expression)), row.expected)
            << row.expression << " area " << row.area;
    }
}

TEST_F(ConditionsTest, NestingLimitAndLongChains) {
    // Wraps 1 in the given number of bracket pairs; depth 2 gives [[1, ":and", 0], ":and", 0].
    // Each level ends in "and 0", so a full evaluation is false and a true result can come only
    // from the refusal.
    auto nested = [](int depth) {
        std::string text = "1";
        for (int i = 0; i < depth; ++i)
            text = "[" + text + ", \":and\", 0]";
        return parse(text);
    };
    testing_support::LogCapture capture;
    EXPECT_FALSE(response_->evaluateConditional(nested(64), 4)); // evaluated: false
    EXPECT_FALSE(capture.contains("nested too deeply"));
    EXPECT_TRUE(response_->evaluateConditional(nested(65), 4)); // refused: asked
    EXPECT_TRUE(capture.contains("Condition nested too deeply in question 4"));

    // A flat chain has a single nesting level however long it gets, so the depth limit does not
    // apply. The closing bracket is left off so that both variants can be finished below; in the
    // second, the final 1 decides the result, so the evaluator must reach the end of 100000
    // operators.
    std::string chain = "[0";
    for (int i = 0; i < 100000; ++i)
        chain += ", \":or\", 0";
    EXPECT_FALSE(response_->evaluateConditional(parse(chain + "]")));
    EXPECT_TRUE(response_->evaluateConditional(parse(chain + ", \":or\", 1]")));
}

TEST_F(ConditionsTest, QuestionsWithConditionsOrAConditionQuestion) {
    auto question = find<PLRQuestion>(4);
    EXPECT_TRUE(response_->isAnswerExpectedForQuestion(*question)); // not conditional
    // The conditions arrive as a string that itself holds JSON, hence the escaped quotes.
    ASSERT_TRUE(question
                    ->setPropertiesFromJSONObject(
                        parse(R"({"id": 4, "conditions": "[\":area\", \":==\", \"Network\"]"})"))
                    .ok());
    EXPECT_FALSE(response_->isAnswerExpectedForQuestion(*question));
    answer(1001, R"(["Network"])");
    EXPECT_TRUE(response_->isAnswerExpectedForQuestion(*question));

    ASSERT_TRUE(question
                    ->setPropertiesFromJSONObject(parse(
                        R"({"id": 4, "conditional_question_id": 3, "conditional_question_value": "1"})"))
                    .ok());
    // The area answer still holds "Network", so the change from false to true below comes from
    // question 3's answer alone.
    answer(1003, "[1]");
    EXPECT_FALSE(response_->isAnswerExpectedForQuestion(*question)); // the number 1 is not the text "1"
    answer(1003, R"(["1"])");
    EXPECT_TRUE(response_->isAnswerExpectedForQuestion(*question));
}

TEST_F(ConditionsTest, PredicatesAndRequirements) {
    struct Row {
        const char *area;
        const char *type;
        std::vector<int64_t> requirements;
    };
    // Requirement 61 applies in every row, while 60 needs both Printing and Crash. The third row
    // shows that Printing may be one of several selected values, unlike ":==" in the evaluator
    // table, which compares the whole answer.
    for (const Row &row :
         {Row{R"(["Printing"])", R"(["Crash"])", {60, 61}}, Row{R"(["Printing"])", R"(["Hang"])", {61}},
          Row{R"(["Network", "Printing"])", R"(["Crash"])", {60, 61}}, Row{"[]", R"(["Crash"])", {61}}}) {
        answer(1001, row.area);
        answer(1002, row.type);
        EXPECT_EQ(requirementIDs(*response_), row.requirements) << row.area << " " << row.type;
    }
    auto er = find<PLRFormResponse>(101);
    ASSERT_TRUE(er);
    EXPECT_TRUE(er->fileRequirements().empty());
}

TEST_F(ConditionsTest, PatternsCompileErrorsAndTimeLimit) {
    auto requirement = find<PLRFileRequirement>(60);
    EXPECT_TRUE(requirement->matchesFilename("capture.pcap"));
    EXPECT_FALSE(requirement->matchesFilename("capture.pcap.txt"));

    testing_support::LogCapture capture;
    requirement->setValue("regularExpressionPattern", platform::Value("[unclosed"));
    // Drops the compiled expression so that the next match compiles the new pattern text. The
    // failed compile is not remembered: two matches log two errors.
    requirement->setRegularExpression(std::nullopt);
    EXPECT_FALSE(requirement->matchesFilename("[unclosed"));
    EXPECT_FALSE(requirement->matchesFilename("[unclosed"));
    EXPECT_EQ(capture.count("Error parsing incoming regex /[unclosed/"), 2u);

    // For 40 letters a followed by b, the ways to split the run between the nested repeats double
    // with each letter, about 2^39 from the first position, so a backtracking match needs the time
    // limit. Running into it counts as no match, and the two calls log it once.
    requirement->setValue("regularExpressionPattern", platform::Value("(a+)+$"));
    EXPECT_FALSE(requirement->matchesFilename(std::string(40, 'a') + "b"));
    EXPECT_FALSE(requirement->matchesFilename(std::string(40, 'a') + "b"));
    EXPECT_EQ(capture.count("Regex /(a+)+$/ exceeded its time limit"), 1u);
}

TEST(FileRequirementIcons, ByExtension) {
    struct Row {
        const char *name;
        const char *icon;
    };
    // Capitals in the extension make no difference, and a name without an extension gets the same
    // icon as a text file. The lookup by extension alone gives nothing for a missing extension;
    // the fallback belongs to the file name lookup.
    for (const Row &row :
         {Row{"a.JPG", "photoFile"}, Row{"b.TXT", "velomar-drafts"}, Row{"c.MOV", "videoFile"},
          Row{"noextension", "velomar-drafts"}, Row{"d.bmp", "photoFile"}, Row{"e.tar.gz", "velomar-drafts"}})
        EXPECT_EQ(PLRFileRequirement::iconForFileName(row.name), row.icon) << row.name;
    EXPECT_FALSE(PLRFileRequirement::assetNameForExtension(std::nullopt));
    EXPECT_EQ(PLRFileRequirement::iconForRequirement(), "velomar-drafts");
}

} // namespace
