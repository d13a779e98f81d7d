// Cancelling the editor: an untouched response deleted, a draft saved, gathered files first, a save
// that fails, and a response whose completion call had failed.
#include "editor_fixture.h"

#include <PlumoraData/attachment_collector.h>
#include <PlumoraData/data.h>

#include <foundation/files.h>

#include <mutex>

using plr_editor_test::EditorFixture;
using testing_portal::Route;

namespace {

// Drives the editor's cancel path from the tap on the left bar button to the moment the presenter
// has nothing presented. What happened to the response is then read from the requests the portal
// recorded: DeleteResponse for a discarded one, SaveAnswers for a saved one. HeldLauncher wraps
// the fixture's fake launcher to delay extension answers past the close, and RootSplit takes the
// presenter's place where a root stack has to be popped. Requests add up over a whole test, so a
// test that opens the editor twice expects totals for both rounds.
class EditorCancellingTest : public EditorFixture {
protected:
    void cancel() { editor->navigationItem().leftBarButtonItem()->tap(); }
};

// The scripted extensions, whose answers wait until the test lets them through.
class HeldLauncher : public SDQExtensionLauncher {
public:
    explicit HeldLauncher(std::shared_ptr<SDQFakeLauncher> inner) : inner_(std::move(inner)) {}
    bool provides(const std::string &identifier) const override { return inner_->provides(identifier); }
    void requestAttachments(const std::string &identifier, const platform::Value &parameters,
                            SDQAttachmentsHandler answer) override {
        // The request is stored instead of forwarded. Identifier and parameters are copied into
        // the closure because they are references that may be gone by the time it runs; the
        // launcher itself is captured as a bare pointer and must outlive the held answers.
        std::lock_guard lock(mutex_);
        held_.push_back([this, identifier, parameters, answer] {
            inner_->requestAttachments(identifier, parameters, answer);
        });
    }
    size_t held() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    void release() {
        std::vector<std::function<void()>> answers;
        {
            // The list is swapped out under the lock and run outside it, since an answer that led
            // to another request would lock the same non-recursive mutex again. The swap also
            // brings held() back to 0, so the test's second round can wait for exactly 1.
            std::lock_guard lock(mutex_);
            answers.swap(held_);
        }
        for (auto &answer : answers)
            answer();
    }

private:
    std::shared_ptr<SDQFakeLauncher> inner_;
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> held_;
};

// Closing without submitting leaves no diagnostic files behind: a gather still running then ends,
// its late result is never copied, and the response's dated folder goes, for a draft as for a
// response that is deleted.
TEST_F(EditorCancellingTest, ClosingEndsRunningGathersAndLeavesNoSubmissionFolder) {
    // Has to come before the sign-in inside openNewReport, which mirrors the project with this
    // change in it.
    useFakeExtensionFor(903);
    SDQFakeItem logs;
    logs.name = "sysdiagnose_1.tar.gz";
    logs.size = 4000;
    scriptFake({logs});
    auto held = std::make_shared<HeldLauncher>(fakes);
    SDQExtensionManager::sharedInstance().setLauncher(held);
    // The untouched round goes first because openNewReport also signs in and mirrors the project;
    // the draft round only opens form 201 from the data already there.
    for (bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "a draft" : "an untouched response");
        if (answered) {
            open(bugForm(201));
            setAnswer(401, {"Title"});
        } else {
            openNewReport();
        }
        auto collector = editor->attachmentCollector();
        ASSERT_TRUE(collector->submissionDir());
        // Path and row are taken before the cancel because the checks on them run after the editor
        // has closed.
        const std::string folder = collector->submissionDir()->filePath().value_or("");
        ASSERT_TRUE(platform::files::exists(folder));
        auto row = collector->attachments().front();
        editor->gatherAttachmentsForIndexPath(Panelry::IndexPath{2, 0});
        ASSERT_TRUE(waitUntil([&] { return held->held() == 1; }));
        ASSERT_EQ(row->gatherState, PLRGatherState::Gathering);

        cancel(); // nothing gathered yet: no question about files
        ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
        EXPECT_FALSE(platform::files::exists(folder)) << folder;
        held->release();
        // Work queued by the late answer has to run out first, or the folder would be checked
        // before a copy could have made it again.
        platform::Queue::runUntilIdle();
        driver.pump();
        EXPECT_FALSE(platform::files::exists(folder)) << "the late result made it again";
        EXPECT_NE(row->gatherState, PLRGatherState::Gathered);
    }
    // One of each over both rounds: the untouched response was deleted and the answered one saved.
    EXPECT_EQ(portal->requests(Route::DeleteResponse).size(), 1u);
    EXPECT_EQ(portal->requests(Route::SaveAnswers).size(), 1u);
}

TEST_F(EditorCancellingTest, AnUntouchedResponseIsDeletedAtThePortal) {
    openNewReport();
    cancel();
    // Read straight after the tap, without a wait, so this is the state while the request is still
    // under way.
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
    // No answer is changed after reopening, yet the count goes from 1 to 2: a reopened draft is
    // saved even when nothing was edited.
    open(nullptr, response(5001));
    cancel();
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    EXPECT_EQ(portal->requests(Route::SaveAnswers).size(), 2u);
    EXPECT_TRUE(portal->requests(Route::DeleteResponse).empty());
}

TEST_F(EditorCancellingTest, GatheredFilesAreDeletedOnYesAndKeptOnNo) {
    openWithGatheredLogs();
    auto row = editor->attachmentCollector()->attachments().front();
    // Taken now because YES puts the row back to NotGathered, while the check for the deleted file
    // still needs the path.
    auto file = row->fileURL->filePath().value_or("");
    cancel();
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->alertTitle(), "CANCEL_FORM_W_FILES");
    choose("NO");
    EXPECT_FALSE(editorClosed());
    EXPECT_TRUE(platform::files::exists(file));
    cancel();
    // The second cancel has to bring the question up again; choose waits for it.
    choose("YES");
    EXPECT_FALSE(platform::files::exists(file));
    EXPECT_EQ(row->gatherState, PLRGatherState::NotGathered);
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    EXPECT_EQ(portal->requests(Route::DeleteResponse).size(), 1u);
}

TEST_F(EditorCancellingTest, AFailedSaveKeepsTheEditorAndRetryCloses) {
    openNewReport();
    setAnswer(401, {"Title"});
    // Only the first save gets the 500, so the one sent by RETRY meets the portal's normal reply.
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
    // The stack starts with two controllers, so a single one left at the end shows the pop.
    list->pushViewController(std::make_shared<Panelry::ViewController>(), false);
    split->setViewControllers({list});
    show(split);
    // Set before open, which presents from this field; editorClosed and TearDown look at it too.
    presenter = split;
    auto draft = response(5001);
    // The failed stage is put on the response before the editor sees it; cancelling must bring it
    // back to PLRSubmissionStageNone.
    data->updateFormResponse(draft, PLRSubmissionStageCompletionFailed);
    open(nullptr, draft);
    cancel();
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    EXPECT_EQ(draft->localSubmissionStage(), PLRSubmissionStageNone);
    EXPECT_EQ(list->viewControllers().size(), 1u);
}

} // namespace
