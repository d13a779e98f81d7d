// Submitting from the editor: the checks, the opt-out, the privacy alert, the upload limit, packing
// off the main queue, the hand-over to the pipeline, the background task and the send sound.
#include "editor_fixture.h"

#include <PlumoraData/attachment_collector.h>

#include <testing/gate.h>

#include <foundation/device_root.h>
#include <foundation/files.h>

using plr_editor_test::EditorFixture;
using testing_portal::Route;

namespace {

// Follows a report from beginPresubmissionCheck to the closing of the editor and on into the
// pipeline. The checks come in order: required answers, requested files with the opt-out, the
// privacy alert, then packing and measuring against the limit. A refusal leaves the editor open
// and usable, while success closes it and resets the root controllers once. The pipeline goes on
// after the close, so portal requests, stages and folder removal get waits of their own. SetUp
// suppresses the privacy notice, and the tests about its alert switch it on again before opening
// the report.
class EditorSubmissionTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        platform::UserDefaults::standard().setBool(PLRSuppressPrivacyNoticeKey, true);
    }
    // Gathered logs and the required answers: ready to send.
    void openReadyReport() {
        // The order matters: setAnswer needs the editor that this call opens.
        openWithGatheredLogs();
        answerRequired();
    }
    // Submits with the measuring archive held at the gate until the test opens it.
    void submitHoldingPacking(testing_support::Gate &gate) {
        openReadyReport();
        // The hook holds the gate by reference, so the gate must live until packing is past it.
        // The tests open it and wait for the editor to close before it goes out of scope.
        PlumoraUIEditor::testkit::setPackingGate([&gate] { gate.pass(); });
        editor->beginPresubmissionCheck();
        // Waiting for the arrival makes sure packing has really begun; otherwise the checks on the
        // busy state could run too early.
        ASSERT_TRUE(gate.waitForArrivals(1, platform::seconds(30)));
    }
    // The size of the archive the editor will measure (packed the same way, then removed).
    uint64_t measuredArchiveSize() {
        auto archive = editor->attachmentCollector()->archivesubmissionDirectoryWithFilerToken(std::nullopt);
        // A fatal assertion cannot be used here because it returns without a value, and this
        // method returns a size.
        EXPECT_TRUE(archive.ok());
        auto size = platform::files::attributes(archive->filePath().value_or("")).value().size;
        // Removed so that archiveExists later reports only on the archive the editor itself made.
        PLRAttachmentCollector::removeFile(*archive);
        return size;
    }
    bool archiveExists() {
        auto collector = editor->attachmentCollector();
        // The archive lies beside the submission folder's name, not inside the folder: a folder
        // named "a" gives "a.tar.gz" directly in plumoraDir.
        auto name = collector->submissionDir()->lastPathComponent() + ".tar.gz";
        return platform::files::exists(
            collector->plumoraDir().appendingPathComponent(name).filePath().value_or(""));
    }
};

TEST_F(EditorSubmissionTest, MissingAnswersStopTheSubmission) {
    openNewReport();
    editor->beginPresubmissionCheck();
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->alertTitle(), "MISSING_ANSWERS_TITLE");
    EXPECT_EQ(alert()->message(), "MISSING_ANSWERS_MESSAGE");
    choose("OK");
    EXPECT_FALSE(editorClosed());
    // The stop comes before anything is sent, so no half-filled report is saved on the way.
    EXPECT_TRUE(portal->requests(Route::SaveAnswers).empty());
}

TEST_F(EditorSubmissionTest, AHiddenRequiredQuestionDoesNotBlock) {
    editFixtures([](testing_portal::FixtureSet &fixtures) {
        // Index 1 in the second group is 407, which shows only when 404 is "crash". answerRequired
        // leaves 404 alone, so the question is required but hidden.
        auto &groups = *fixtures.form(201)->find("question_groups")->asArray();
        (*groups[1].find("questions")->asArray())[1].set("is_required", platform::Value(true));
    });
    openNewReport();
    answerRequired();
    editor->beginPresubmissionCheck();
    EXPECT_TRUE(editor->questionIDsInErrorState().empty());
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    // Reaching the question about files shows that the check of the answers has passed.
    EXPECT_EQ(alert()->alertTitle(), "MISSING_REQ_FILES");
}

TEST_F(EditorSubmissionTest, AddFilesScrollsToTheAttachmentRows) {
    openNewReport();
    answerRequired();
    editor->beginPresubmissionCheck();
    choose("ADD_FILES");
    // The scroll may come after the alert has gone, so the target is waited for and not read at
    // once.
    ASSERT_TRUE(waitUntil([&] { return table()->scrollTarget().has_value(); }));
    EXPECT_EQ(table()->scrollTarget(), (Panelry::IndexPath{2, 0}));
    EXPECT_FALSE(editorClosed());
}

TEST_F(EditorSubmissionTest, SubmittingWithoutFilesOptsOutFirstThenAsksAboutPrivacy) {
    platform::UserDefaults::standard().setBool(PLRSuppressPrivacyNoticeKey, false);
    openNewReport();
    answerRequired();
    editor->beginPresubmissionCheck();
    choose("SUBMIT_WO_FILES");
    // The title is part of the condition because the alert about missing files came first and
    // would satisfy a plain null check.
    ASSERT_TRUE(waitUntil([&] { return alert() && alert()->alertTitle() == "SUBMISSION_PII_TITLE"; }));
    // The opt-out has already reached the portal while the privacy alert is still up.
    ASSERT_EQ(portal->requests(Route::UpdateAnswer).size(), 1u);
    EXPECT_TRUE(answer(409)->isOptedOut());
    // Answers are not saved until the privacy alert is accepted.
    EXPECT_TRUE(portal->requests(Route::SaveAnswers).empty());
}

TEST_F(EditorSubmissionTest, AFailedOptOutStopsTheSubmission) {
    openNewReport();
    answerRequired();
    portal->overrideReply(Route::UpdateAnswer, 500, "{}");
    editor->beginPresubmissionCheck();
    choose("SUBMIT_WO_FILES");
    ASSERT_TRUE(waitUntil([&] { return alert() && alert()->alertTitle() == "OPT_OUT_FAILED_TITLE"; }));
    choose("OK");
    EXPECT_FALSE(editorClosed());
    // The busy state has to be undone as well, or the user could not go on from the open editor.
    EXPECT_FALSE(editor->loadingView());
    EXPECT_TRUE(portal->requests(Route::SaveAnswers).empty());
    // Together with the open editor this shows that the hand-over never began.
    EXPECT_EQ(shell->resets, 0);
}

TEST_F(EditorSubmissionTest, ThePrivacyAlertShowsUntilTheFirstSubmissionThroughIt) {
    platform::UserDefaults::standard().setBool(PLRSuppressPrivacyNoticeKey, false);
    openReadyReport();
    editor->beginPresubmissionCheck();
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->alertTitle(), "SUBMISSION_PII_TITLE");
    choose("CANCEL");
    // Cancelling must not store the flag, or the second attempt below would skip the alert.
    EXPECT_FALSE(platform::UserDefaults::standard().boolForKey(PLRSuppressPrivacyNoticeKey));
    EXPECT_FALSE(editor->loadingView());
    EXPECT_FALSE(editorClosed());
    editor->beginPresubmissionCheck();
    choose("SUBMIT_BUTTON");
    // Stored by choosing to submit, and read here before the test waits for the close.
    EXPECT_TRUE(platform::UserDefaults::standard().boolForKey(PLRSuppressPrivacyNoticeKey));
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    EXPECT_EQ(shell->resets, 1);
}

TEST_F(EditorSubmissionTest, ThePrivacyNoticeUnwindsDeclineOrSubmit) {
    openReadyReport();
    ASSERT_TRUE(editor->canPerformUnwindSegueAction("didDeclinePrivacyNotice"));
    // A plain controller is enough in place of the notice screen, since the editor is driven by
    // the unwind identifiers alone.
    auto notice = std::make_shared<Panelry::ViewController>();
    editor->presentViewController(notice, true);
    driver.pump();
    ASSERT_TRUE(notice->performUnwindSegue("didDeclinePrivacyNotice", nullptr));
    driver.pump();
    EXPECT_FALSE(editorClosed());
    EXPECT_FALSE(editor->loadingView());
    // Declining may or may not take the notice off the screen; it is presented again only if
    // nothing is, so the accept below starts from a shown notice either way.
    if (!stack->presentedViewController()) {
        editor->presentViewController(notice, true);
        driver.pump();
    }
    ASSERT_TRUE(notice->performUnwindSegue("didAcceptPrivacyNotice", nullptr));
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    EXPECT_EQ(shell->resets, 1);
}

TEST_F(EditorSubmissionTest, TheUploadLimitLetsItsOwnSizeThroughAndRefusesOneByteMore) {
    openReadyReport();
    auto size = measuredArchiveSize();
    // One byte over: refused, the archive deleted, files and answers kept, the items back.
    editor->setMaximumUploadSize(static_cast<double>(size) - 1);
    editor->beginPresubmissionCheck();
    ASSERT_TRUE(waitUntil([&] { return alert() && alert()->alertTitle() == "UPLOAD_SIZE_TOO_BIG"; }));
    EXPECT_FALSE(archiveExists());
    EXPECT_EQ(editor->attachmentCollector()->allFileURLs().size(), 1u);
    EXPECT_EQ(answer(409)->values(), platform::Value::Array{platform::Value("sysdiagnose_1.tar.gz")});
    EXPECT_EQ(answer(401)->values(), platform::Value::Array{platform::Value("Title")});
    EXPECT_TRUE(editor->submitButton()->isEnabled());
    EXPECT_FALSE(editor->loadingView());
    EXPECT_TRUE(table()->isUserInteractionEnabled());
    // The task begun for packing must end on a refusal too, not only after a submission.
    EXPECT_EQ(Panelry::Application::shared().runningBackgroundTasks(), 0u);
    EXPECT_TRUE(portal->requests(Route::SaveAnswers).empty());
    choose("OK");
    // Exactly the limit: sent.
    editor->setMaximumUploadSize(static_cast<double>(size));
    // Held separately so that its stage can be followed after the editor has closed.
    auto sent = editor->formResponse();
    editor->beginPresubmissionCheck();
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    // The pipeline takes it over: answers saved, the archive packed again, the upload under way.
    ASSERT_TRUE(waitUntil([&] { return sent->localSubmissionStage() >= PLRSubmissionStageUploading; }));
    // One save for two attempts: the refused one sent nothing.
    EXPECT_EQ(portal->requests(Route::SaveAnswers).size(), 1u);
}

// "Attachments Too Large" asks for files to be removed: the rows can be, and the smaller report
// then goes out.
TEST_F(EditorSubmissionTest, AfterATooLargeArchiveAFileCanBeRemovedAndTheReportSent) {
    openReadyReport();
    // This limit stays in force for the second attempt, so the report goes out because the file
    // was removed and not because more was allowed.
    editor->setMaximumUploadSize(static_cast<double>(measuredArchiveSize()) - 1);
    editor->beginPresubmissionCheck();
    ASSERT_TRUE(waitUntil([&] { return alert() && alert()->alertTitle() == "UPLOAD_SIZE_TOO_BIG"; }));
    choose("OK");
    EXPECT_TRUE(table()->isUserInteractionEnabled());
    ASSERT_TRUE(editor->canEditRow(*table(), {2, 0}));
    // Deletes through the table's editing callback, the same way a swipe on the row would reach
    // the editor.
    editor->commitEditingStyle(*table(), Panelry::CellEditingStyle::Delete, {2, 0});
    EXPECT_TRUE(editor->attachmentCollector()->allFileURLs().empty());
    auto sent = editor->formResponse();
    editor->beginPresubmissionCheck();
    choose("SUBMIT_WO_FILES"); // the logs were asked for
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    ASSERT_TRUE(waitUntil([&] { return !portal->requests(Route::SaveAnswers).empty(); }));
    EXPECT_TRUE(portal->requests(Route::Submit).empty()) << "nothing left to upload";
}

TEST_F(EditorSubmissionTest, TheMainQueueRunsWhilePackingIsHeld) {
    testing_support::Gate gate;
    submitHoldingPacking(gate);
    // If packing held the main queue, this block could not run while the gate is shut and the wait
    // would fail.
    bool served = false;
    platform::Queue::main()->async([&] { served = true; });
    EXPECT_TRUE(waitUntil([&] { return served; }));
    EXPECT_TRUE(editor->loadingView());
    EXPECT_FALSE(editor->submitButton()->isEnabled());
    // Cancelling is shut off along with submitting, so the report cannot be closed while its files
    // are being packed.
    EXPECT_FALSE(editor->navigationItem().leftBarButtonItem()->isEnabled());
    EXPECT_EQ(Panelry::Application::shared().runningBackgroundTasks(), 1u);
    // Packing stands still until this; without it the editor would never close.
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
}

TEST_F(EditorSubmissionTest, TheBackgroundTaskEndsWhenTheSystemExpiresIt) {
    testing_support::Gate gate;
    submitHoldingPacking(gate);
    auto names = Panelry::Application::shared().runningBackgroundTaskNames();
    ASSERT_EQ(names.size(), 1u);
    // The task is named after the response's ID in decimal.
    EXPECT_EQ(names[0], std::to_string(editor->formResponse()->ID().value_or(0)));
    // Expired while packing is still held, so the count must drop to 0 without the work having
    // finished.
    Panelry::Application::shared().expireBackgroundTasks();
    EXPECT_EQ(Panelry::Application::shared().runningBackgroundTasks(), 0u);
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    // Packing finishes after the expiry and the editor still closes; no task may be left running
    // by then.
    EXPECT_EQ(Panelry::Application::shared().runningBackgroundTasks(), 0u);
}

TEST_F(EditorSubmissionTest, WithoutFilesNoCollectorGoesAndTheFolderGoesAfterTheClose) {
    editFixtures([](testing_portal::FixtureSet &fixtures) {
        // Without the last predicate no question about missing files comes up, so the submission
        // below runs through without an alert.
        fixtures.project(101)->find("technology")->find("file_predicates")->asArray()->pop_back();
    });
    // The send sound, from a bundle the device can read.
    auto bundleHost = platform::device::root() + "/AppBundle";
    // The path is relative to the device root, which makes it the same folder as bundleHost.
    root().writeFile("/AppBundle/whoosh.caf", "caff");
    // Set before the report opens, so that the editor can find the sound and have a nonzero sound
    // ID.
    PLRSetApplicationBundle(platform::Bundle::atPath(bundleHost));
    openNewReport();
    answerRequired();
    // Kept as a string because the folder is expected to disappear after the close.
    auto folder = editor->attachmentCollector()->submissionDir()->filePath().value_or("");
    ASSERT_TRUE(platform::files::isFolder(folder));
    EXPECT_NE(editor->whooshSoundID(), 0u);
    editor->beginPresubmissionCheck();
    ASSERT_TRUE(waitUntil([&] { return editorClosed(); }));
    ASSERT_TRUE(waitUntil([&] { return !platform::files::exists(folder); }));
    // With nothing to upload the response is still marked complete, exactly once.
    ASSERT_TRUE(waitUntil([&] { return portal->requests(Route::MarkComplete).size() == 1; }));
    EXPECT_TRUE(portal->uploads().empty());
    EXPECT_EQ(shell->resets, 1);
    // The background task may outlast the editor, so its end is waited for.
    ASSERT_TRUE(waitUntil([&] { return Panelry::Application::shared().runningBackgroundTasks() == 0; }));
    EXPECT_EQ(platform::sound::testkit::playCount("whoosh.caf"), 1u);
    // The sound has to be released after it has played, which can take until after the close.
    ASSERT_TRUE(waitUntil([&] { return platform::sound::testkit::liveSounds() == 0; }));
    // Takes the test's bundle out again, as it was set through a free function and not on the
    // fixture.
    PLRSetApplicationBundle(nullptr);
}

} // namespace
