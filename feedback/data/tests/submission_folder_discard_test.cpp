// An editor that closes without submitting cancels its gathers and has its dated folder removed: a
// gather its extension still holds open copies nothing when it answers late, and only a folder
// that holds the response's resumable submission stays.
#include "submission_fixture.h"

#include <PlumoraData/catalogue_files.h>
#include <PlumoraData/feedback_object.h>

#include <Sondex/extension.h>

#include <condition_variable>

namespace {

using testing_portal::FilerReply;

// Drives an editor's gather and close by hand to see which submission folders survive. A launcher
// set on the shared extension manager parks each request's answer handler, so the test thread
// decides when a gather finishes. openCollector makes a collector whose single requirement names
// this extension. The first test closes the editor while the request is open and answers
// afterwards; the second closes an editor opened after a failed submission, then resumes that
// submission.
constexpr const char *kHeld = "com.corvane.Sondex.WiFi"; // one of the platform's extensions

// An extension that keeps every request open until the test answers it.
class HeldLauncher : public SDQExtensionLauncher {
public:
    bool provides(const std::string &identifier) const override { return identifier == kHeld; }
    void requestAttachments(const std::string &, const platform::Value &,
                            SDQAttachmentsHandler answer) override {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
        asked_.notify_all();
    }
    SDQAttachmentsHandler waitForRequest() {
        std::unique_lock lock(mutex_);
        // The predicate lets a request that arrived before this call count, and ignores spurious
        // wakeups. The oldest handler is moved out before its slot is erased, so each is handed
        // out once.
        asked_.wait(lock, [&] { return !answers_.empty(); });
        auto answer = std::move(answers_.front());
        answers_.erase(answers_.begin());
        return answer;
    }

private:
    std::mutex mutex_;
    std::condition_variable asked_;
    std::vector<SDQAttachmentsHandler> answers_;
};

class SubmissionFolderDiscardTest : public plr_test::SubmissionFixture {
protected:
    void SetUp() override {
        SubmissionFixture::SetUp();
        launcher_ = std::make_shared<HeldLauncher>();
        SDQExtensionManager::sharedInstance().setLauncher(launcher_);
    }
    void TearDown() override {
        // The manager is shared by the whole process, so the launcher is taken out again before
        // the next test runs.
        SDQExtensionManager::sharedInstance().setLauncher(nullptr);
        SubmissionFixture::TearDown();
    }
    // An editor's collector with one requirement its held extension gathers.
    std::shared_ptr<PLRAttachmentCollector> openCollector() {
        std::shared_ptr<PLRAttachmentCollector> opened;
        onMain([&] {
            auto requirement = PLRManagedFeedbackObject::importObject<PLRFileRequirement>(
                platform::Value::dictionary({{"id", 77},
                                             {"description", "Held logs"},
                                             {"velomar_plr_plugin", kHeld},
                                             {"regex", ".*"}}),
                *data->mainQueueContext());
            ASSERT_TRUE(requirement.ok());
            opened = PLRAttachmentCollector::initWithRequirements({*requirement});
        });
        return opened;
    }
    std::shared_ptr<HeldLauncher> launcher_;
};

TEST_F(SubmissionFolderDiscardTest, AGatherAnsweringAfterTheEditorClosedCopiesNothing) {
    prepare();
    auto editor = openCollector();
    const std::string opened = *editor->submissionDir()->filePath();
    root().writeFile("/var/mobile/held/late.log", "late");
    std::promise<void> done;
    PLRAttachmentRef row;
    onMain([&] {
        row = editor->attachments()[0];
        editor->gatherFilesForAttachment(row, platform::Value::dictionary(), [&] { done.set_value(); });
    });
    // The request must be open before the close; otherwise the cancel could come before the
    // extension was asked and no late answer would exist.
    auto answer = launcher_->waitForRequest();

    // Cancel and discard share one main-queue block, so no other main-queue work runs between
    // them.
    onMain([&] {
        editor->cancelGathering();
        data->discardSubmissionFolderOfFormResponse(response);
    });
    EXPECT_FALSE(exists(opened));
    answer({std::make_shared<SDQAttachmentItem>(platform::URL::fileURL("/var/mobile/held/late.log"))});
    // A cancelled gather must still call its completion, or this would block. Waiting here puts
    // the checks below after the handler was answered.
    done.get_future().get();
    EXPECT_FALSE(exists(opened)) << "the late result made the folder again";
    onMain([&] {
        EXPECT_EQ(row->gatherState, PLRGatherState::NotGathered);
        EXPECT_FALSE(row->fileURL);
    });
    EXPECT_TRUE(exists("/var/mobile/held/late.log")) << "the extension's own file stays";
}

TEST_F(SubmissionFolderDiscardTest, AResumableSubmissionKeepsItsFolderAndALaterOpeningsGoes) {
    prepare();
    portal->setFilerReply(FilerReply::ErrorCode3, 1);
    EXPECT_TRUE(submit(collector)); // stage 3, resumable from `folder`
    onMain([&] { collector->cancelGathering(); });

    auto reopened = openCollector();
    const std::string later = *reopened->submissionDir()->filePath();
    // The discard check means something only if the two openings have different folders.
    ASSERT_NE(later, folder);
    onMain([&] {
        reopened->cancelGathering();
        data->discardSubmissionFolderOfFormResponse(response);
    });
    EXPECT_FALSE(exists(later));
    EXPECT_TRUE(exists(folder + "/wifi.log"));
    // The refused token was set for one request only, so this resume gets a normal one and
    // finishes from the kept folder.
    EXPECT_TRUE(resume());
    waitForStage(PLRSubmissionStageNone);
}

} // namespace
