// The submission roads that end before anything is uploaded: an archive that cannot be made, and
// an upload task that cannot be created. Both leave the report resumable, and a resume completes it.
#include <PlumoraData/app_bundle.h>
#include <PlumoraData/attachment_collector.h>
#include <PlumoraData/upload_task.h>

#include "data_portal_fixture.h"

#include <foundation/bundle.h>
#include <foundation/files.h>

#include <filesystem>
#include <fstream>

namespace {

using testing_portal::Route;

class SubmissionPathsTest : public plr_test::DataPortalFixture {
protected:
    void SetUp() override {
        DataPortalFixture::SetUp();
        deploy(portal->submissionsRoot());
    }
    void TearDown() override {
        PLRSetApplicationBundle(nullptr);
        DataPortalFixture::TearDown();
    }
    // The deployment settings with the filer token on the stand-in and uploads going to `submissions`.
    void deploy(const std::string &submissions) {
        std::string bundle = root().path() + "/Plumora.bundle";
        std::filesystem::create_directories(bundle);
        std::ofstream(bundle + "/PLRDeployment.plist", std::ios::trunc)
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>StagingPortalURL</key><string>"
            << portal->hostRoot() << "</string><key>TestSubmissionsURL</key><string>" << submissions
            << "</string></dict></plist>";
        PLRSetApplicationBundle(platform::Bundle::atPath(bundle));
        PlumoraData::testkit::forgetSharedConstants();
    }
    void prepare() {
        response = startResponse();
        ASSERT_TRUE(response);
        onMain([&] { responseID = *response->ID(); });
        collector = PLRAttachmentCollector::initWithRequirements({});
        ASSERT_TRUE(collector->submissionDir());
        folder = *collector->submissionDir()->filePath();
        archive = folder + ".tar.gz";
        root().writeFile(folder + "/wifi.log", "link lost\n");
    }
    std::optional<platform::Error> submit() {
        std::promise<std::optional<platform::Error>> done;
        onMain([&] { data->beginSubmissionForFormResponse(response, collector, errorInto(done)); });
        return waitError(done);
    }
    bool resume() {
        std::promise<bool> done;
        onMain([&] {
            data->resumeBackgroundUploadOfFormResponse(response, [&](bool r) { done.set_value(r); });
        });
        return done.get_future().get();
    }
    uint64_t stage() {
        uint64_t s = 0;
        onMain([&] { s = response->localSubmissionStage(); });
        return s;
    }
    // Stopped before any upload: stage 3, a saved record naming the archive but no task, the
    // folder kept (and the archive only when it could be made), nothing sent.
    void expectStoppedBeforeUploading(bool archiveMade) {
        EXPECT_EQ(stage(), PLRSubmissionStageFailed);
        onMain([&] {
            EXPECT_FALSE(data->mainQueueContext()->hasChanges()) << "the record is saved, not only in memory";
            auto record = std::dynamic_pointer_cast<PLRUploadTask>(response->object("uploadTask"));
            ASSERT_TRUE(record);
            EXPECT_EQ(record->fileURL() ? record->fileURL()->filePath() : std::nullopt, archive);
            EXPECT_FALSE(record->integerValue("taskIdentifier"));
        });
        EXPECT_EQ(platform::files::exists(archive), archiveMade);
        EXPECT_TRUE(platform::files::exists(folder + "/wifi.log"));
        EXPECT_TRUE(portal->submissionRequests().empty());
        EXPECT_TRUE(portal->requests(Route::MarkComplete).empty());
        EXPECT_EQ(data->formResponsesBeingUploaded().size(), 1u);
    }
    // A resume of the stopped report sends the archive and completes the report with files.
    void expectOneResumeCompletes() {
        EXPECT_TRUE(resume());
        ASSERT_TRUE(portal->waitForUploads(1));
        waitForStage(response, PLRSubmissionStageNone, true);
        auto upload = portal->uploads().back();
        EXPECT_TRUE(upload.complete);
        EXPECT_TRUE(upload.rejection.empty()) << upload.rejection;
        EXPECT_EQ(stage(), PLRSubmissionStageNone);
        EXPECT_TRUE(portal->response(responseID)->usedFiler);
    }

    std::shared_ptr<PLRFormResponse> response;
    int64_t responseID = 0;
    std::shared_ptr<PLRAttachmentCollector> collector;
    std::string folder, archive;
};

TEST_F(SubmissionPathsTest, AFailedArchiveKeepsTheFolderAndARecordForTheResume) {
    prepare();
    // ustar cannot hold a 150-byte name, so the archive fails (and is removed) instead of cutting it.
    const std::string unnameable = folder + "/" + std::string(150, 'n') + ".log";
    root().writeFile(unnameable, "x");
    EXPECT_TRUE(submit());
    expectStoppedBeforeUploading(false);

    // While the folder still cannot be packed, a resume fails again and keeps everything.
    EXPECT_FALSE(resume());
    EXPECT_EQ(stage(), PLRSubmissionStageFailed);
    EXPECT_FALSE(platform::files::exists(archive));
    EXPECT_TRUE(portal->submissionRequests().empty());

    // Once it can, the resume rebuilds the archive from the folder and sends it.
    ASSERT_TRUE(platform::files::removeItem(unnameable).ok());
    expectOneResumeCompletes();
    EXPECT_EQ(portal->uploads().back().entries.front().name, "wifi.log");
}

TEST_F(SubmissionPathsTest, NoUploadTaskLeavesTheArchiveAtStageThreeForTheResume) {
    prepare();
    // Plain http off the loopback is no acceptable submissions host, so no upload task is made.
    deploy("http://submissions.example.invalid/");
    submit();
    expectStoppedBeforeUploading(true);

    deploy(portal->submissionsRoot());
    expectOneResumeCompletes();
}

} // namespace
