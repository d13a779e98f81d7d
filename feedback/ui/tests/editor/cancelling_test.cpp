// Cancelling the editor: an untouched response deleted, a draft saved, gathered files first, a save
// that fails, and a response whose completion call had failed.
#include "editor_fixture.h"

#include <PlumoraData/attachment_collector.h>
#include <PlumoraData/data.h>

#include <foundation/files.h>

using plr_editor_test::EditorFixture;
using testing_portal::Route;

namespace {

class EditorCancellingTest : public EditorFixture {
protected:
    void cancel() { editor->navigationItem().leftBarButtonItem()->tap(); }
};

TEST_F(EditorCancellingTest, AnUntouchedResponseIsDeletedAtThePortal) {
    openNewReport();
    cancel();
    EXPECT_TRUE(editor->loadingView());
    EXPECT_FALSE(editor->navigationItem().rightBarButtonItem()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    EXPECT_EQ(portal->requests(Route::DeleteResponse).size(), 1u);
    EXPECT_TRUE(portal->requests(Route::SaveAnswers).empty());
}

TEST_F(EditorCancellingTest, AnAnsweredResponseAndAReopenedDraftAreSaved) {
    openNewReport();
    setAnswer(401, {"Title"});
    cancel();
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    EXPECT_EQ(portal->requests(Route::SaveAnswers).size(), 1u);
    open(nullptr, response(5001));
    cancel();
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    EXPECT_EQ(portal->requests(Route::SaveAnswers).size(), 2u);
    EXPECT_TRUE(portal->requests(Route::DeleteResponse).empty());
}

TEST_F(EditorCancellingTest, GatheredFilesAreDeletedOnYesAndKeptOnNo) {
    openWithGatheredLogs();
    auto row = editor->attachmentCollector()->attachments().front();
    auto file = row->fileURL->filePath().value_or("");
    cancel();
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->alertTitle(), "CANCEL_FORM_W_FILES");
    choose("NO");
    EXPECT_FALSE(editorClosed());
    EXPECT_TRUE(platform::files::exists(file));
    cancel();
    choose("YES");
    EXPECT_FALSE(platform::files::exists(file));
    EXPECT_EQ(row->gatherState, PLRGatherState::NotGathered);
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    EXPECT_EQ(portal->requests(Route::DeleteResponse).size(), 1u);
}

TEST_F(EditorCancellingTest, AFailedSaveKeepsTheEditorAndRetryCloses) {
    openNewReport();
    setAnswer(401, {"Title"});
    portal->overrideReply(Route::SaveAnswers, 500, "{}", 1);
    cancel();
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->alertTitle(), "SAVE_DRAFT_FAILED_TITLE");
    EXPECT_TRUE(log.contains("Error While Dismissing Draft"));
    EXPECT_FALSE(editorClosed());
    EXPECT_FALSE(editor->loadingView());
    choose("RETRY");
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    EXPECT_EQ(portal->requests(Route::SaveAnswers).size(), 2u);
}

// A root split view as the application's: its first child is a navigation stack.
class RootSplit : public Panelry::SplitViewController {
public:
    std::string className() const override { return "PLRRootSplitViewController"; }
};

TEST_F(EditorCancellingTest, AFailedCompletionGoesBackToStageZeroAndPopsTheRootStack) {
    signInWithDetails();
    auto split = std::make_shared<RootSplit>();
    auto list = Panelry::NavigationController::make(std::make_shared<Panelry::ViewController>());
    list->pushViewController(std::make_shared<Panelry::ViewController>(), false);
    split->setViewControllers({list});
    show(split);
    presenter = split;
    auto draft = response(5001);
    data->updateFormResponse(draft, PLRSubmissionStageCompletionFailed);
    open(nullptr, draft);
    cancel();
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    EXPECT_EQ(draft->localSubmissionStage(), PLRSubmissionStageNone);
    EXPECT_EQ(list->viewControllers().size(), 1u);
}

} // namespace
