// Answering in the editor: what each row shows, which answers count, the error marks and the submit
// item, dirtiness, the child screens' segues, and the auto-fill aid on the virtual clock.
#include "editor_fixture.h"

#include "editor/PLRBugFormDetailTableViewController.h"
#include "editor/PLRBugFormTextTableViewController.h"
#include "editor/PLRIsBlankString.h"
#include "editor/PLRQuestionTableCell.h"

#include <testing/virtual_clock.h>

using plr_editor_test::EditorFixture;

namespace {

// Opens a new report from the portal fixtures, writes answers and checks how the editor's rows,
// error marks, submit item and dirtiness respond. Where a test looks at the submit item or
// dirtiness it answers through setAnswer(); some others write the values straight to the answer
// object. Changes to the fixtures have to come before openNewReport(), which builds the form from
// them. The helper here treats a missing answer like an empty one, and the auto-fill tests use it
// to see which questions are still open.
bool blank(const std::shared_ptr<PLRAnswer> &answer) {
    return PLRIsBlankString(answer ? answer->answerValue() : std::nullopt);
}

class EditorAnsweringTest : public EditorFixture {
protected:
    struct Row {
        std::string text;
        Panelry::Color color;
    };
    // Makes a new cell for the question, so the row shows the answer as it stands now. The index
    // path is the same for every question, so the cell's content has to come from the question
    // itself.
    Row rowFor(int64_t questionID) {
        auto cell = std::dynamic_pointer_cast<PLRQuestionTableCell>(
            editor->createQuestionCellWith(question(questionID), Panelry::IndexPath{0, 0}));
        EXPECT_TRUE(cell);
        // EXPECT does not stop the test, so a missing cell or label gives an empty row here
        // instead of a null dereference.
        if (!cell || !cell->answerLabel())
            return {};
        return {cell->answerLabel()->text(), cell->answerLabel()->textColor()};
    }
    const Panelry::Color gray = Panelry::Color::white(0.5);
    const Panelry::Color dark = Panelry::Color::black();
};

TEST_F(EditorAnsweringTest, RowTextsFollowTheAnswerType) {
    // Puts an option with the value -1 at the front of the choices of question 404, the fourth in
    // the first group. Its label, "Pick a kind", then stands in for the general placeholder.
    editFixtures([](testing_portal::FixtureSet &fixtures) {
        auto &groups = *fixtures.form(201)->find("question_groups")->asArray();
        auto &kind = (*groups[0].find("questions")->asArray())[3];
        kind.find("choice_set")
            ->find("choice_options")
            ->asArray()
            ->insert(kind.find("choice_set")->find("choice_options")->asArray()->begin(),
                     platform::Value(platform::Value::Array{"Pick a kind", -1}));
    });
    openNewReport();
    struct Case {
        int64_t question;
        platform::Value::Array values;
        std::string text;
        bool grayed;
    };
    // A choice is stored by value and shown by label: "wifi" shows "Wi-Fi". The match is
    // case-sensitive, so "WIFI" finds no option and falls back to the placeholder, as does an
    // unknown value for 404. Several values give one bulleted line each, in the order stored.
    const Case cases[] = {
        {401, {}, "TEXT_ANSWER_PLACEHOLDER", true},
        {401, {""}, "TEXT_ANSWER_PLACEHOLDER", true},
        {401, {"Wi-Fi drops"}, "Wi-Fi drops", false},
        {403, {}, "CHOICE_ANSWER_PLACHEHOLDER", true},
        {403, {"wifi"}, "Wi-Fi", false},
        {403, {"WIFI"}, "CHOICE_ANSWER_PLACHEHOLDER", true},
        {404, {}, "Pick a kind", true},
        {404, {"nothing-like-it"}, "Pick a kind", true},
        {406, {}, "CHOICE_ANSWER_PLACHEHOLDER", true},
        {406, {"public", "home", "office"}, "• Public\n• Home\n• Office", false},
    };
    for (const auto &c : cases) {
        // The cases share one report, and each overwrites the values left by the one before.
        answer(c.question)->setValues(platform::Value(c.values));
        auto row = rowFor(c.question);
        EXPECT_EQ(row.text, c.text) << c.question;
        EXPECT_EQ(row.color, c.grayed ? gray : dark) << c.question << " " << c.text;
    }
}

TEST_F(EditorAnsweringTest, BlankAnswersAreInvalidOnlyForRequiredQuestions) {
    openNewReport();
    struct Case {
        platform::Value::Array values;
        bool valid;
    };
    // Whitespace alone counts as blank, while "0" is a real answer and spaces around a letter do
    // no harm.
    const Case cases[] = {{{}, false},      {{""}, false}, {{" \n"}, false},
                          {{"\t "}, false}, {{"0"}, true}, {{" x "}, true}};
    for (const auto &c : cases) {
        answer(401)->setValues(platform::Value(c.values));
        EXPECT_EQ(editor->answerIsValidForQuestion(*question(401)), c.valid);
    }
    answer(404)->setValues(platform::Value(platform::Value::Array{}));
    EXPECT_TRUE(editor->answerIsValidForQuestion(*question(404))); // not required
}

TEST_F(EditorAnsweringTest, TheSubmitItemFollowsTheAnswersOnlyAfterTheFirstAttempt) {
    openNewReport();
    setAnswer(401, {"Title"});
    // Blanking a required answer before the first check leaves the submit item enabled, so a
    // participant is not blocked while still filling in the form.
    setAnswer(401, {""});
    EXPECT_TRUE(editor->submitButton()->isEnabled());
    editor->beginPresubmissionCheck();
    choose("OK");
    // The required questions 401 to 403 are blank and get marked; 404 is blank too but optional.
    EXPECT_EQ(editor->questionIDsInErrorState(), (std::set<int64_t>{401, 402, 403}));
    EXPECT_FALSE(editor->submitButton()->isEnabled());
    setAnswer(401, {"Title"});
    EXPECT_EQ(editor->questionIDsInErrorState(), (std::set<int64_t>{402, 403}));
    setAnswer(402, {"Text"});
    setAnswer(403, {"camera"});
    EXPECT_TRUE(editor->questionIDsInErrorState().empty());
    EXPECT_TRUE(editor->submitButton()->isEnabled());
    // The submit item follows the answers live, while the marks are only taken away by an edit, so
    // the item goes off without a new mark.
    setAnswer(402, {" "});
    EXPECT_FALSE(editor->submitButton()->isEnabled());
    // A mark comes back only with the next check.
    EXPECT_TRUE(editor->questionIDsInErrorState().empty());
}

TEST_F(EditorAnsweringTest, MarkedRowsShowTheirErrorArrow) {
    openNewReport();
    editor->beginPresubmissionCheck();
    choose("OK");
    // The cell takes its mark while it is made, so both cells are created after the check.
    auto marked = std::dynamic_pointer_cast<PLRQuestionTableCell>(
        editor->createQuestionCellWith(question(401), {0, 0}));
    auto plain = std::dynamic_pointer_cast<PLRQuestionTableCell>(
        editor->createQuestionCellWith(question(404), {0, 3}));
    ASSERT_TRUE(marked && plain);
    EXPECT_TRUE(marked->showError());
    EXPECT_FALSE(plain->showError());
}

TEST_F(EditorAnsweringTest, OnlyAChangeWithAValueMakesANewResponseDirty) {
    openNewReport();
    // A change that leaves the answer empty is not yet worth saving. After "crash" has been set,
    // clearing it again does not undo the dirtiness.
    setAnswer(404, {});
    EXPECT_FALSE(editor->isDirty());
    setAnswer(404, {"crash"});
    EXPECT_TRUE(editor->isDirty());
    setAnswer(404, {});
    EXPECT_TRUE(editor->isDirty());
}

TEST_F(EditorAnsweringTest, TappingARowOpensItsChildScreenWithTheAnswer) {
    openNewReport();
    driver.pump();
    table()->tapRow({0, 0});
    driver.pump();
    auto text = std::dynamic_pointer_cast<PLRBugFormTextTableViewController>(childScreen());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->question()->ID(), 401);
    // The child must hold the very answer object of the form, or its edits would not reach the
    // report.
    EXPECT_EQ(text->answer(), answer(401));
    // Tapped while the text screen is still open: the new child takes its place.
    table()->tapRow({0, 2});
    driver.pump();
    auto detail = std::dynamic_pointer_cast<PLRBugFormDetailTableViewController>(childScreen());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->question()->ID(), 403);
}

TEST_F(EditorAnsweringTest, AutoFillFillsOneBlankEveryHalfSecondThenIsReady) {
    openNewReport();
    setAnswer(403, {"camera"});
    setAnswer(404, {"hang"});
    setAnswer(405, {"24A5279h"});
    // Blanked so that exactly 401 and 402 are left to fill; 403 to 405 are answered above.
    answer(401)->setValues(platform::Value(platform::Value::Array{}));
    answer(402)->setValues(platform::Value(platform::Value::Array{}));
    // Must be in place before auto-fill starts, so that its half-second wait is scheduled on the
    // virtual clock.
    testing_support::VirtualClockScope clock;
    log.clear();
    editor->fillInAnswers();
    EXPECT_TRUE(editor->attemptedSubmission());
    EXPECT_FALSE(blank(answer(401)));
    EXPECT_TRUE(blank(answer(402)));
    // The first blank is filled at once, inside the call, and the count logged is what remains:
    // 402 alone.
    EXPECT_EQ(log.count("Unanswered questions 1"), 1u);
    platform::Queue::runUntilIdle();
    EXPECT_TRUE(blank(answer(402))); // not before half a second
    platform::Clock::advance(platform::seconds(0.5));
    ASSERT_TRUE(waitUntil([&] { return log.contains("Ready To Submit"); }));
    EXPECT_FALSE(blank(answer(402)));
    EXPECT_NE(answer(401)->answerValue()->textOr().find(" PLR Auto Fill"), std::string::npos);
}

TEST_F(EditorAnsweringTest, AutoFillStopsAtAQuestionItCannotFill) {
    openNewReport();
    setAnswer(401, {"Title"});
    setAnswer(402, {"Text"});
    setAnswer(403, {"camera"});
    setAnswer(404, {"hang"});
    // The build question has no choice of its own to take.
    editor->formResponse()
        ->answerForQuestionID(platform::Value(405))
        ->setValues(platform::Value(platform::Value::Array{}));
    auto choices = question(405)->choices();
    // Emptying the choices leaves auto-fill nothing to pick for the one blank question.
    if (choices && !choices->empty())
        question(405)->setChoices(std::vector<PLRQuestionChoice>{});
    testing_support::VirtualClockScope clock;
    log.clear();
    editor->fillInAnswers();
    EXPECT_TRUE(log.contains("Unanswered questions 1"));
    // Time for ten further half-second steps; a single log line afterwards shows that it gave up
    // instead of trying again.
    platform::Clock::advance(platform::seconds(5));
    platform::Queue::runUntilIdle();
    EXPECT_EQ(log.count("Unanswered questions"), 1u);
    EXPECT_FALSE(log.contains("Ready To Submit"));
}

} // namespace
