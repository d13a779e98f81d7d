// The submission pipeline's fixture: the controller against the portal stand-in with the filer
// token and the archive receiver on its hosts, a started response with a title and a collector
// holding a log and a file in a subfolder.
#pragma once

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/attachment_collector.h>
#include <PlumoraData/seed_portal_api.h>
#include <PlumoraData/upload_task.h>

#include "data_portal_fixture.h"
#include "portal_test_support.h"

#include <foundation/bundle.h>
#include <foundation/files.h>
#include <security/digest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace plr_test {

using testing_http::Fault;
using testing_http::Release;
using testing_portal::FilerReply;
using testing_portal::Route;

inline std::string hex(const platform::Data &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Bytes gzip cannot shrink much, so the upload sends several progress events.
inline std::string noise(size_t size) {
    std::mt19937 generator(7);
    std::string text(size, '\0');
    for (char &c : text)
        c = static_cast<char>(generator());
    return text;
}

class SubmissionFixture : public DataPortalFixture {
protected:
    void SetUp() override {
        DataPortalFixture::SetUp();
        // The filer token and the archive receiver live on the stand-in's hosts.
        std::string bundle = root().path() + "/Plumora.bundle";
        std::filesystem::create_directories(bundle);
        std::ofstream(bundle + "/PLRDeployment.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>StagingPortalURL</key><string>"
            << portal->hostRoot() << "</string><key>TestSubmissionsURL</key><string>"
            << portal->submissionsRoot() << "</string></dict></plist>";
        PLRSetApplicationBundle(platform::Bundle::atPath(bundle));
        PlumoraData::testkit::forgetSharedConstants();
    }
    void TearDown() override {
        PLRSetApplicationBundle(nullptr);
        DataPortalFixture::TearDown();
    }

    // A started response with a title and a collector holding a log and a file in a subfolder.
    void prepare(size_t logSize = 4096) {
        response = startResponse();
        ASSERT_TRUE(response);
        onMain([&] {
            responseID = *response->ID();
            response->answerForQuestionID(platform::Value(401))
                ->setAnswerValue(platform::Value("Wi-Fi drops"));
        });
        collector = PLRAttachmentCollector::initWithRequirements({});
        ASSERT_TRUE(collector->submissionDir());
        folder = *collector->submissionDir()->filePath();
        archive = folder + ".tar.gz";
        root().writeFile(folder + "/wifi.log", noise(logSize));
        root().writeFile(folder + "/more/trace.txt", "trace");
    }
    std::optional<platform::Error> submit(const std::shared_ptr<PLRAttachmentCollector> &with) {
        std::promise<std::optional<platform::Error>> done;
        onMain([&] { data->beginSubmissionForFormResponse(response, with, errorInto(done)); });
        return waitError(done);
    }
    bool resume() {
        std::promise<bool> done;
        onMain([&] {
            data->resumeBackgroundUploadOfFormResponse(response,
                                                       [&](bool restarted) { done.set_value(restarted); });
        });
        return done.get_future().get();
    }
    uint64_t stage() {
        uint64_t s = 0;
        onMain([&] { s = response->localSubmissionStage(); });
        return s;
    }
    std::shared_ptr<PLRUploadTask> record() {
        std::shared_ptr<PLRUploadTask> r;
        onMain([&] { r = std::dynamic_pointer_cast<PLRUploadTask>(response->object("uploadTask")); });
        return r;
    }
    // Polls the main queue until the response reaches the stage (each look is one main-queue turn).
    void waitForStage(uint64_t wanted) {
        while (stage() != wanted)
            std::this_thread::yield();
    }
    // Completion removes the record after it reports; this waits for that removal.
    void waitForRecordGone() {
        while (record())
            std::this_thread::yield();
    }
    bool exists(const std::string &devicePath) { return platform::files::exists(devicePath); }
    std::string localSHA256(const std::string &devicePath) {
        std::string body = root().readFile(devicePath);
        return hex(platform::security::sha256(platform::security::bytesOf(body)));
    }
    // Holds the next upload's reply (the receiver has read it by then) until released.
    std::shared_ptr<Release> holdNextUpload() {
        auto release = std::make_shared<Release>();
        portal->fault(Route::Submit, Fault::delayed(release), 1);
        return release;
    }

    // Submits with a first upload the server refuses, then removes the archive: stage 3, folder kept.
    void failFirstUploadAndLoseTheArchive() {
        portal->fault(Route::Submit, Fault::statusCode(500), 1);
        EXPECT_FALSE(submit(collector));
        waitForStage(PLRSubmissionStageFailed);
        ASSERT_TRUE(platform::files::removeItem(archive).ok());
    }

    std::shared_ptr<PLRFormResponse> response;
    int64_t responseID = 0;
    std::shared_ptr<PLRAttachmentCollector> collector;
    std::string folder, archive;
};

} // namespace plr_test
