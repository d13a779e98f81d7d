// The submission pipeline against the portal stand-in: answers, filer token, archive, background
// upload to the archive receiver and completion, and the failure, resume and cancel roads. Waits
// end on portal arrivals, completions and notices; a few state checks poll the main queue.
#include "submission_fixture.h"

namespace {

using plr_test::NoticeWait;
using testing_http::Fault;
using testing_http::Release;
using testing_portal::FilerReply;
using testing_portal::Route;

// Runs whole submissions and checks both ends: the stage, record and files on the device, and the
// requests, uploads and response state at the portal. A submit with files calls back once the
// upload is under way, so tests hold the receiver's reply to look at the middle state, release it,
// and then poll for the final stage. Faults and holds are set before the submit or resume they are
// meant for, because the next matching request uses them up. Stage 0 is reached before the record
// is removed, so tests that check the cleanup wait for both.
class SubmissionTest : public plr_test::SubmissionFixture {};

TEST_F(SubmissionTest, FilesReachTheReceiverBeforeTheResponseIsMarkedComplete) {
    // One MiB of noise hardly shrinks under gzip, so the upload is long enough to report progress
    // more than once.
    prepare(1 << 20);
    std::vector<bool> byteCountsOnMain;
    platform::ObservationToken bytes;
    onMain([&] {
        // The key path goes through uploadTask and is observed before the submit, while the
        // response has no upload yet, so the first counts are not missed.
        bytes = response->observe(
            "uploadTask.bytesUploaded", platform::kObserveNew,
            [&](const platform::Change &) { byteCountsOnMain.push_back(platform::Queue::isMainThread()); });
    });
    auto held = holdNextUpload();
    EXPECT_FALSE(submit(collector));
    ASSERT_TRUE(held->waitForArrivals());

    // While the upload is held: stage 2, the record names the running task and the archive.
    EXPECT_EQ(stage(), PLRSubmissionStageUploading);
    auto upload = record();
    ASSERT_TRUE(upload);
    onMain([&] {
        EXPECT_TRUE(upload->integerValue("taskIdentifier"));
        EXPECT_EQ(upload->fileURL()->filePath(), archive);
    });
    // The hash is taken while the reply is held, since completion deletes the archive.
    const std::string sent = localSHA256(archive);
    EXPECT_TRUE(portal->requests(Route::MarkComplete).empty());

    held->release();
    ASSERT_TRUE(portal->waitForUploads(1));
    auto report = portal->uploads()[0];
    EXPECT_TRUE(report.complete);
    EXPECT_EQ(report.sha256, sent);
    EXPECT_EQ(report.formResponseID, std::to_string(responseID));
    EXPECT_EQ(report.feedbackID, responseID);
    EXPECT_EQ(report.authToken, portal->issuedFilerTokens().find(responseID)->second);
    ASSERT_FALSE(report.entries.empty());
    EXPECT_EQ(report.entries.back().name, "__fileclerk.json");
    waitForStage(PLRSubmissionStageNone);
    waitForRecordGone();
    onMain([&] {
        EXPECT_TRUE(response->isCompleted());
        // The observer writes to a local vector, so it is removed on the main queue before the
        // test thread reads that vector.
        bytes.remove();
    });
    auto state = portal->response(responseID);
    EXPECT_TRUE(state->isComplete);
    EXPECT_TRUE(state->usedFiler);
    EXPECT_EQ(portal->requests(Route::SaveAnswers).size(), 1u);
    EXPECT_EQ(portal->requests(Route::FilerToken).size(), 1u);
    EXPECT_EQ(portal->requests(Route::MarkComplete).size(), 1u);
    EXPECT_FALSE(exists(archive));
    EXPECT_FALSE(exists(folder));
    ASSERT_FALSE(byteCountsOnMain.empty());
    for (bool onMainThread : byteCountsOnMain)
        EXPECT_TRUE(onMainThread);
}

TEST_F(SubmissionTest, WithoutACollectorOnlyTheCompletionFollowsTheAnswers) {
    prepare();
    EXPECT_FALSE(submit(nullptr));
    // With no upload to wait for, the callback comes after the completion, so the stage is checked
    // at once without polling.
    EXPECT_EQ(stage(), PLRSubmissionStageNone);
    onMain([&] { EXPECT_TRUE(response->isCompleted()); });
    auto state = portal->response(responseID);
    EXPECT_TRUE(state->isComplete);
    EXPECT_FALSE(state->usedFiler);
    EXPECT_EQ(portal->requests(Route::SaveAnswers).size(), 1u);
    EXPECT_TRUE(portal->requests(Route::FilerToken).empty());
    EXPECT_TRUE(portal->submissionRequests().empty());
}

TEST_F(SubmissionTest, RefusedTokensLeaveStageThreeWithoutArchiveAndAResumeFromTheFolder) {
    prepare();
    // Each bad reply serves one token request. The second pass submits the same response and
    // collector again from stage 3, which works only because the first failure kept the folder.
    for (FilerReply reply : {FilerReply::ErrorCode3, FilerReply::NotAnObject}) {
        portal->setFilerReply(reply, 1);
        auto error = submit(collector);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), PLRFilerErrorDomain);
        EXPECT_EQ(stage(), PLRSubmissionStageFailed);
        // The record names the archive to be made from the folder; no upload has started.
        ASSERT_TRUE(record());
        // record() calls onMain itself, so this nests: onMain has to run its block directly when
        // already on the main queue.
        onMain([&] { EXPECT_FALSE(record()->integerValue("taskIdentifier")); });
        EXPECT_FALSE(exists(archive));
        EXPECT_TRUE(exists(folder + "/wifi.log"));
    }
    EXPECT_TRUE(portal->submissionRequests().empty());
    EXPECT_TRUE(portal->requests(Route::MarkComplete).empty());
}

TEST_F(SubmissionTest, AnUploadEndingWithoutLoginWaitsForTheNextRefresh) {
    prepare();
    auto held = holdNextUpload();
    EXPECT_FALSE(submit(collector));
    ASSERT_TRUE(held->waitForArrivals());
    // The login state changes while the reply is held, so the upload is sure to end without a
    // login. The upload itself succeeds; only the completion has to wait.
    data->loginManager()->setLoginState(PLRLoginStateBackgroundLoginFailed);
    held->release();
    waitForStage(PLRSubmissionStageAwaitingLogin);
    EXPECT_TRUE(portal->requests(Route::MarkComplete).empty());
    EXPECT_TRUE(exists(archive));

    signIn();
    // The refresh after signing in sends the outstanding completion; no resume is called here.
    data->refreshProjects();
    waitForStage(PLRSubmissionStageNone);
    waitForRecordGone();
    EXPECT_TRUE(portal->response(responseID)->usedFiler);
    EXPECT_FALSE(exists(archive));
    EXPECT_FALSE(exists(folder));
}

TEST_F(SubmissionTest, FailedUploadsResumeWithANewToken) {
    prepare(64 * 1024);
    // The first upload meets a server error, the resumed one a dropped body, the third gets through.
    portal->fault(Route::Submit, Fault::statusCode(500), 1);
    EXPECT_FALSE(submit(collector));
    waitForStage(PLRSubmissionStageFailed);
    portal->setFilerReply(FilerReply::ErrorCode3, 1);
    EXPECT_FALSE(resume()); // a refused token restarts nothing
    // One entry for each resume: the first upload is cut after 1000 bytes of its body, the second
    // has no fault.
    const std::optional<Fault> resumedUploadFaults[] = {Fault::dropRequestBody(1000), std::nullopt};
    for (const auto &next : resumedUploadFaults) {
        waitForStage(PLRSubmissionStageFailed);
        EXPECT_TRUE(exists(archive));
        EXPECT_TRUE(portal->requests(Route::MarkComplete).empty());
        EXPECT_EQ(data->formResponsesBeingUploaded().size(), 1u);
        if (next)
            portal->fault(Route::Submit, *next, 1);
        EXPECT_TRUE(resume());
    }
    waitForStage(PLRSubmissionStageNone);
    waitForRecordGone();
    EXPECT_TRUE(portal->uploads().back().complete);
    // Four tokens were asked for: one by the submit, one by the refused resume and one by each of
    // the two resumes that restarted. Only the last upload got through, so one is listed.
    EXPECT_EQ(portal->requests(Route::FilerToken).size(), 4u);
    EXPECT_EQ(portal->uploads().size(), 1u);
    EXPECT_EQ(portal->requests(Route::MarkComplete).size(), 1u);
    EXPECT_TRUE(portal->response(responseID)->usedFiler);
    EXPECT_TRUE(data->formResponsesBeingUploaded().empty());
}

TEST_F(SubmissionTest, ResumeRebuildsAMissingArchiveFromItsFolder) {
    prepare();
    failFirstUploadAndLoseTheArchive();

    auto held = holdNextUpload();
    EXPECT_TRUE(resume());
    ASSERT_TRUE(held->waitForArrivals());
    // The rebuilt archive is hashed while the upload is held and compared with what the receiver
    // got, not with the first archive.
    const std::string rebuilt = localSHA256(archive);
    held->release();
    ASSERT_TRUE(portal->waitForUploads(1));
    auto report = portal->uploads().back();
    EXPECT_EQ(report.sha256, rebuilt);
    std::vector<std::string> names;
    for (const auto &entry : report.entries)
        names.push_back(entry.name);
    // Only the place of __fileclerk.json, at the end, is fixed; wifi.log may come anywhere before
    // it.
    EXPECT_NE(std::find(names.begin(), names.end(), "wifi.log"), names.end());
    EXPECT_EQ(names.back(), "__fileclerk.json");
    waitForStage(PLRSubmissionStageNone);
}

TEST_F(SubmissionTest, NothingOnDiskToResumeSendsNothingAndRemovalFailureKeepsTheRecord) {
    prepare();
    failFirstUploadAndLoseTheArchive();
    ASSERT_TRUE(platform::files::removeItem(folder).ok());
    // The first submit already used a token, so the count is compared with this value, not with
    // zero. An unchanged count shows the resume gave up before asking for one.
    size_t tokens = portal->requests(Route::FilerToken).size();

    EXPECT_FALSE(resume());
    EXPECT_EQ(stage(), PLRSubmissionStageFailed);
    EXPECT_EQ(portal->requests(Route::FilerToken).size(), tokens);
    EXPECT_TRUE(portal->requests(Route::MarkComplete).empty());

    // The archive is gone, so its removal fails and the record stays.
    std::promise<std::optional<platform::Error>> removed;
    onMain([&] { data->deleteUploadForTask(record(), errorInto(removed)); });
    EXPECT_TRUE(waitError(removed));
    EXPECT_TRUE(record());
}

TEST_F(SubmissionTest, CancelMidUploadLeavesNothingForLaterEvents) {
    prepare();
    auto held = holdNextUpload();
    // Listening starts before the submit so the failure notice cannot slip past before the wait
    // below.
    plr_test::NotificationWait failed(PLRUploadFailedNotification);
    EXPECT_FALSE(submit(collector));
    ASSERT_TRUE(held->waitForArrivals());

    std::promise<void> cancelled;
    onMain([&] { data->cancelBackgroundUploadOfFormResponse(response, [&] { cancelled.set_value(); }); });
    cancelled.get_future().get();
    // The cancel callback comes after the cleanup, so stage, record and files are checked without
    // polling.
    EXPECT_EQ(stage(), PLRSubmissionStageNone);
    EXPECT_FALSE(record());
    EXPECT_FALSE(exists(archive));
    EXPECT_FALSE(exists(folder));

    // The cancelled task's failure event comes after our handler has seen it.
    ASSERT_TRUE(failed.wait());
    held->release();
    // Neither the failure event nor the late reply may move the stage: a failed stage here would
    // bring back a submission that has no files left.
    EXPECT_EQ(stage(), PLRSubmissionStageNone);
    onMain([&] { EXPECT_FALSE(response->isCompleted()); });
    EXPECT_TRUE(portal->requests(Route::MarkComplete).empty());
}

TEST_F(SubmissionTest, ProgressOfATaskWithoutRecordIsIgnored) {
    NoticeWait progress(data->notificationCenter(), PLRFormResponseUploadProgressNotification);
    root().writeFile("/var/mobile/stray.tar.gz", "stray");
    // Starting the upload through the API directly, without a submission, gives a real task that
    // no response has a record for.
    auto task = data->api()->beginFileUpload(platform::URL::fileURL("/var/mobile/stray.tar.gz"),
                                             PLRFilerToken(1, "t", 2));
    ASSERT_TRUE(task);
    // Both notices are posted by hand, so the test does not depend on how far the real upload
    // gets.
    platform::NotificationCenter::defaultCenter().post(PLRUploadProgressNotification, task.get());
    platform::NotificationCenter::defaultCenter().post(PLRUploadSucceededNotification, task.get());
    EXPECT_EQ(progress.count(), 0);
    task->cancel();
}

} // namespace
