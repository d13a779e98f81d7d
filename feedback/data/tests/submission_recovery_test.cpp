// A stopped submission is taken up again from where it stopped: refused answers are sent again from
// the saved ones, a refused completion alone is sent again, a cut archive is packed anew, a report
// the portal already holds as complete leaves nothing on the device, and overlapping refreshes send
// one completion. Waits end on portal arrivals, completions and notices.
#include "submission_fixture.h"

#include <PlumoraData/archive.h>

namespace {

using plr_test::NoticeWait;
using testing_http::Fault;
using testing_http::Release;
using testing_portal::Route;

class SubmissionRecoveryTest : public plr_test::SubmissionFixture {
protected:
    void waitForCompletedWithoutRecord() {
        waitForStage(PLRSubmissionStageNone);
        waitForRecordGone();
        onMain([&] { EXPECT_TRUE(response->isCompleted()); });
    }
    size_t answersHeld() { return portal->response(responseID)->answers.size(); }
};

// The parameter: the submission has files.
class RefusedAnswersTest : public SubmissionRecoveryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RefusedAnswersTest, RefusedAnswersAreSentAgainFromTheSavedOnes) {
    const bool withFiles = GetParam();
    prepare();
    const size_t answers = answersHeld();
    portal->fault(Route::SaveAnswers, Fault::statusCode(500), 1);
    EXPECT_TRUE(submit(withFiles ? collector : nullptr));
    EXPECT_EQ(stage(), PLRSubmissionStageFailed);
    EXPECT_EQ(data->formResponsesBeingUploaded().size(), 1u);
    EXPECT_TRUE(portal->requests(Route::FilerToken).empty());
    EXPECT_EQ(portal->response(responseID)->answerSaves, 0u);

    EXPECT_TRUE(resume());
    waitForCompletedWithoutRecord();
    auto state = portal->response(responseID);
    EXPECT_EQ(state->answerSaves, 1u);
    EXPECT_EQ(answersHeld(), answers) << "the answers replace, never add";
    EXPECT_TRUE(state->isComplete);
    EXPECT_EQ(state->usedFiler, withFiles);
    EXPECT_EQ(portal->uploads().size(), withFiles ? 1u : 0u);
    if (withFiles) {
        EXPECT_FALSE(exists(archive));
        EXPECT_FALSE(exists(folder));
    }
}

INSTANTIATE_TEST_SUITE_P(Submissions, RefusedAnswersTest, ::testing::Bool(), [](const auto &param) {
    return std::string(param.param ? "WithFiles" : "WithoutFiles");
});

TEST_F(SubmissionRecoveryTest, ASecondRunAfterAPartialSuccessMakesNoDuplicateAnswers) {
    prepare();
    // The answers reach the portal, the token does not: the resume sends the same answers again.
    portal->setFilerReply(testing_portal::FilerReply::ErrorCode3, 1);
    EXPECT_TRUE(submit(collector));
    const auto first = portal->response(responseID)->answers;
    EXPECT_TRUE(resume());
    waitForCompletedWithoutRecord();
    auto state = portal->response(responseID);
    EXPECT_EQ(state->answerSaves, 2u);
    ASSERT_EQ(state->answers.size(), first.size());
    for (const auto &[id, answer] : first)
        EXPECT_EQ(state->answers.at(id).values, answer.values) << id;
    EXPECT_EQ(portal->uploads().size(), 1u);
}

TEST_F(SubmissionRecoveryTest, ARefusedCompletionIsSentAgainAloneByTheResume) {
    prepare();
    portal->fault(Route::MarkComplete, Fault::statusCode(500), 1);
    EXPECT_FALSE(submit(collector));
    waitForStage(PLRSubmissionStageCompletionFailed);
    EXPECT_TRUE(exists(archive));

    EXPECT_TRUE(resume());
    waitForCompletedWithoutRecord();
    EXPECT_EQ(portal->requests(Route::FilerToken).size(), 1u) << "no new token";
    EXPECT_EQ(portal->uploads().size(), 1u) << "the host's archive is not sent again";
    EXPECT_EQ(portal->requests(Route::MarkComplete).size(), 2u);
    EXPECT_TRUE(portal->response(responseID)->usedFiler);
    EXPECT_FALSE(exists(archive));
    EXPECT_FALSE(exists(folder));
}

TEST_F(SubmissionRecoveryTest, AnArchiveCutShortIsPackedAnewBeforeItIsSent) {
    prepare(256 * 1024);
    portal->fault(Route::Submit, Fault::statusCode(500), 1);
    EXPECT_FALSE(submit(collector));
    waitForStage(PLRSubmissionStageFailed);
    const std::string whole = root().readFile(archive);
    root().writeFile(archive, whole.substr(0, whole.size() / 2));

    auto held = holdNextUpload();
    EXPECT_TRUE(resume());
    ASSERT_TRUE(held->waitForArrivals());
    EXPECT_TRUE(PLRArchive::isCompleteArchive(archive));
    const std::string rebuilt = localSHA256(archive);
    held->release();
    ASSERT_TRUE(portal->waitForUploads(1));
    EXPECT_EQ(portal->uploads().back().sha256, rebuilt);
    EXPECT_TRUE(portal->uploads().back().archiveError.empty()) << portal->uploads().back().archiveError;
    waitForCompletedWithoutRecord();
}

TEST_F(SubmissionRecoveryTest, AReportThePortalHoldsCompleteLeavesNothingOnTheDevice) {
    prepare();
    // The portal takes the completion but its reply is cut after one byte: stage 5 here.
    portal->fault(Route::MarkComplete, Fault::dropResponseBody(1), 1);
    EXPECT_FALSE(submit(collector));
    waitForStage(PLRSubmissionStageCompletionFailed);
    EXPECT_TRUE(portal->response(responseID)->isComplete);
    EXPECT_TRUE(exists(archive));

    // The next look at the project finds the report in the portal's "complete" bucket.
    data->setProjectsWithDetailsIDs({});
    refreshProjectDetails(101);
    waitForCompletedWithoutRecord();
    EXPECT_FALSE(exists(archive));
    EXPECT_FALSE(exists(PLRArchive::partialPath(archive)));
    EXPECT_FALSE(exists(folder));
    EXPECT_FALSE(exists(collector->plumoraDir().filePath().value_or("") + "/__fileclerk.json"));
    EXPECT_EQ(portal->requests(Route::MarkComplete).size(), 1u);
}

TEST_F(SubmissionRecoveryTest, OverlappingRefreshesSendOneCompletion) {
    prepare();
    auto upload = holdNextUpload();
    EXPECT_FALSE(submit(collector));
    ASSERT_TRUE(upload->waitForArrivals());
    data->loginManager()->setLoginState(PLRLoginStateBackgroundLoginFailed);
    upload->release();
    waitForStage(PLRSubmissionStageAwaitingLogin);

    signIn();
    auto completion = std::make_shared<Release>();
    portal->fault(Route::MarkComplete, Fault::delayed(completion), 1);
    NoticeWait changed(data->notificationCenter(), PLRLocalDataDidChangeNotification);
    data->refreshProjects();
    ASSERT_TRUE(portal->waitForRequests(Route::MarkComplete, 1));
    changed.waitFor(1);
    data->refreshProjects();
    changed.waitFor(2);
    // The second refresh's sweep has run once the private queue served a later block.
    data->privateQueueContext()->performAndWait([] {});
    completion->release();
    waitForCompletedWithoutRecord();
    EXPECT_EQ(portal->requests(Route::MarkComplete).size(), 1u);
}

TEST_F(SubmissionRecoveryTest, ADraftReplyReadBeforeTheCompletionDoesNotMakeTheReportADraftAgain) {
    prepare();
    // The details reply is made while the report is still a draft at the portal, and read after
    // the report was completed here.
    auto detailsHeld = std::make_shared<Release>();
    portal->fault(Route::ProjectDetails, Fault::delayed(detailsHeld), 1);
    data->setProjectsWithDetailsIDs({});
    std::shared_ptr<PLRProject> project;
    onMain([&] { project = std::dynamic_pointer_cast<PLRProject>(data->fetchEntity("Project", 101)); });
    std::promise<void> details;
    onMain([&] {
        data->refreshProjectDetailsForProject(project,
                                              [&](const auto &, const auto &) { details.set_value(); });
    });
    ASSERT_TRUE(detailsHeld->waitForArrivals());
    EXPECT_FALSE(submit(collector));
    waitForCompletedWithoutRecord();

    detailsHeld->release();
    details.get_future().get();
    data->privateQueueContext()->performAndWait([] {}); // the import's save has been merged ...
    onMain([] {});                                      // ... on the main queue
    onMain([&] { EXPECT_TRUE(response->isCompleted()); });
    EXPECT_EQ(stage(), PLRSubmissionStageNone);
}

} // namespace
