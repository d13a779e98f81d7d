// Opening the editor (a new response, a draft, failed loads) and its layout: sections per group,
// the attachment section, hidden questions, and the visibility passes.
#include "editor_fixture.h"

#include <PlumoraData/attachment_collector.h>

using plr_editor_test::EditorFixture;

namespace {

// Checks what the editor holds and shows after loading, and how that changes with the answers. The
// tests open form 201 or draft 5001 through the fixture and read two views of the result: the
// cached visible questions per group and the table's sections and rows. Conditional questions are
// followed by setting answers and reading the same lists again. A test that needs a different form
// edits the portal's fixtures before it signs in, and one about a failed load overrides the
// StartResponse reply before it opens the editor.
class EditorOpeningTest : public EditorFixture {};

TEST_F(EditorOpeningTest, NewResponseShowsOneSectionPerGroupAndTheAttachmentRows) {
    openNewReport();
    EXPECT_FALSE(editor->isDirty());
    EXPECT_TRUE(editor->submitButton()->isEnabled());
    EXPECT_EQ(editor->title(), "CREATE_FEEDBACK");
    ASSERT_EQ(table()->numberOfSections(), 3);
    EXPECT_EQ(table()->headerTitle(0), "Describe the problem");
    EXPECT_EQ(table()->footerTitle(2), "SHORT_SUBMISSION_PII_MESSAGE");
    EXPECT_FALSE(table()->footerTitle(0));
    // Group 1: every plain question; group 2: the conditional ones are not expected yet and the
    // opt-out question never shows; group 3 is the file zone: the collector's rows.
    EXPECT_EQ(visibleIDs(0), (std::vector<int64_t>{401, 402, 403, 404, 405}));
    EXPECT_EQ(table()->numberOfRows(0), 5);
    EXPECT_TRUE(visibleIDs(1).empty());
    // A group without visible questions keeps its section and header, so section numbers stay
    // equal to group positions and 2 still means the file zone.
    EXPECT_EQ(table()->numberOfRows(1), 0);
    EXPECT_EQ(table()->headerTitle(1), "Details");
    EXPECT_EQ(table()->numberOfRows(2),
              static_cast<int>(editor->attachmentCollector()->attachments().size()));
    EXPECT_TRUE(editor->hasFileArea());
    // The always-required system logs and the add row.
    ASSERT_EQ(editor->attachmentCollector()->attachments().size(), 2u);
    EXPECT_EQ(editor->attachmentCollector()->attachments().back()->attachmentType, PLRAttachmentType::Add);
}

TEST_F(EditorOpeningTest, AFileZoneGroupWithOtherQuestionsShowsOnlyAttachmentRows) {
    editFixtures([](testing_portal::FixtureSet &fixtures) {
        auto *form = fixtures.form(201);
        auto &groups = *form->find("question_groups")->asArray();
        // The third group is the file zone; the plain question is added behind 409, the group's
        // own file question.
        auto &files = *groups[2].find("questions")->asArray();
        files.push_back(platform::Value::dictionary(
            {{"id", 410}, {"text", "Anything else?"}, {"answer_widget", "Text Field"}, {"sort_order", 2}}));
    });
    openNewReport();
    EXPECT_EQ(visibleIDs(2), (std::vector<int64_t>{409, 410}));
    EXPECT_EQ(table()->numberOfRows(2),
              static_cast<int>(editor->attachmentCollector()->attachments().size()));
    // In the unedited form the collector has two rows, as many as there are questions here, so the
    // row count cannot tell the two apart. The cell's class does.
    auto cell = table()->cellForRow({2, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->className(), "PLRAttachmentTableCell");
}

TEST_F(EditorOpeningTest, ADraftOpensDirtyWithItsAnswers) {
    signInWithDetails();
    open(nullptr, response(5001));
    EXPECT_TRUE(editor->isDirty());
    EXPECT_EQ(editor->formResponse()->ID(), 5001);
    // ":area" is "wifi": the networks question applies, and so does the Wi-Fi requirement.
    EXPECT_EQ(visibleIDs(1), (std::vector<int64_t>{406}));
    // The system logs and the add row are there for a new report too; the Wi-Fi requirement makes
    // three.
    EXPECT_GE(editor->attachmentCollector()->attachments().size(), 3u);
}

TEST_F(EditorOpeningTest, ARefusedNewResponseAlertsAndRetrySucceeds) {
    signInWithDetails();
    // Limited to one reply, so the load started by RETRY succeeds.
    portal->overrideReply(testing_portal::Route::StartResponse, 500, "{}", 1);
    // The load is meant to fail, so open must not wait for a collector.
    open(bugForm(201), nullptr, PLRMaximumUploadSize, false);
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->alertTitle(), "LOAD_FAILED_TITLE");
    EXPECT_FALSE(editor->formResponse());
    EXPECT_FALSE(editor->loadingView());
    choose("RETRY");
    // The same condition open waits for, since the retry has to end in a fully loaded editor.
    ASSERT_TRUE(waitUntil([&] { return editor->attachmentCollector() && !editor->loadingView(); }));
    EXPECT_EQ(table()->numberOfSections(), 3);
}

TEST_F(EditorOpeningTest, CancellingAFailedLoadClosesTheEditor) {
    signInWithDetails();
    portal->overrideReply(testing_portal::Route::StartResponse, 500, "{}", 1);
    open(bugForm(201), nullptr, PLRMaximumUploadSize, false);
    choose("CANCEL");
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    // The portal refused to start a response, so there is none to delete.
    EXPECT_TRUE(portal->requests(testing_portal::Route::DeleteResponse).empty());
}

TEST_F(EditorOpeningTest, ANullProjectIsLoggedAndNothingLoads) {
    openNewReport();
    // Opening the report may have logged lines of its own; after clearing, a match can only come
    // from the call below.
    log.clear();
    editor->refreshProjectDetailsForProject(nullptr);
    EXPECT_TRUE(log.contains("Bug Form Editor is trying to refresh null project"));
}

TEST_F(EditorOpeningTest, ConditionalQuestionsFollowTheAnswersAndHiddenOnesAreCleared) {
    openNewReport();
    // "wifi" in 403 brings up 406, and "crash" in 404 brings up 407.
    setAnswer(403, {"wifi"});
    setAnswer(404, {"crash"});
    EXPECT_EQ(visibleIDs(1), (std::vector<int64_t>{406, 407}));
    setAnswer(406, {"home"});
    setAnswer(407, {"Opening the camera"});
    // Only 407 loses its condition. It is hidden and its values become an empty array, while 406
    // keeps "home" because 403 still says "wifi".
    setAnswer(404, {"hang"});
    EXPECT_EQ(visibleIDs(1), (std::vector<int64_t>{406}));
    EXPECT_EQ(answer(407)->values(), platform::Value::Array{});
    EXPECT_EQ(answer(406)->values(), platform::Value::Array{platform::Value("home")});
}

TEST_F(EditorOpeningTest, AHiddenQuestionThatHidesAnotherClearsOverTwoPasses) {
    // 407 now depends on 406 having "home": hiding 406 clears it, which in turn hides 407.
    editFixtures([](testing_portal::FixtureSet &fixtures) {
        auto &groups = *fixtures.form(201)->find("question_groups")->asArray();
        auto &details = *groups[1].find("questions")->asArray();
        // Index 1 in the second group is question 407, which depended on 404 until now.
        details[1].set("conditional_question_id", platform::Value(406));
        details[1].set("conditional_question_value", platform::Value("home"));
    });
    openNewReport();
    setAnswer(403, {"wifi"});
    setAnswer(406, {"home"});
    setAnswer(407, {"At home"});
    EXPECT_EQ(visibleIDs(1), (std::vector<int64_t>{406, 407}));
    // The first pass hides 406 and clears "home"; only then does the condition of 407 fail, so the
    // second pass hides and clears it. Stopping after one pass could leave "At home" in a question
    // nobody sees.
    setAnswer(403, {"camera"});
    EXPECT_TRUE(visibleIDs(1).empty());
    EXPECT_EQ(answer(406)->values(), platform::Value::Array{});
    EXPECT_EQ(answer(407)->values(), platform::Value::Array{});
}

TEST_F(EditorOpeningTest, WithoutTheAutoFillSettingNoToolbarShows) {
    openNewReport();
    EXPECT_TRUE(editor->navigationController()->isToolbarHidden());
    // Checked apart from the hidden flag, since a hidden toolbar could still carry items.
    EXPECT_TRUE(editor->toolbarItems().empty());
}

TEST_F(EditorOpeningTest, TheKeyboardInsetsTheTableByItsHeightAndEightPoints) {
    openNewReport();
    Panelry::Application::shared().showKeyboard();
    // The keyboard's 216 points plus 8 give 224. Hiding it must bring the inset back to 0, not
    // leave the extra 8.
    EXPECT_EQ(table()->contentInset().bottom, 216 + 8);
    Panelry::Application::shared().hideKeyboard();
    EXPECT_EQ(table()->contentInset().bottom, 0);
}

TEST_F(EditorOpeningTest, CollapsingTheStackDiscardsTheSecondaryPane) {
    openNewReport();
    // Expanded first, so that the detail controller becomes a second child and is not pushed on
    // the editor's stack.
    stack->expand();
    stack->showDetailViewController(
        Panelry::NavigationController::make(std::make_shared<Panelry::ViewController>()), {});
    driver.pump();
    ASSERT_EQ(stack->viewControllers().size(), 2u);
    stack->collapse();
    driver.pump();
    ASSERT_EQ(stack->viewControllers().size(), 1u);
    // The collapse must not move the secondary pane's controllers over: the primary stack still
    // holds a single controller.
    EXPECT_EQ(editor->navigationController()->viewControllers().size(), 1u);
    // The delegate is asked directly which controller would be primary on expanding, and must name
    // the one already there.
    EXPECT_EQ(stack->delegate()->primaryViewControllerForExpanding(*stack), stack->viewControllers().front());
    EXPECT_EQ(stack->preferredDisplayMode(), Panelry::SplitDisplayMode::AllVisible);
}

} // namespace
