// The media client against the stand-in: a file put in chunks and got back whole, progress in
// fractions, what a failure's status means for the caller, and a get that never leaves half a file.
#include <Blocvault/controller.h>
#include <Blocvault/testing.h>

#include <testing/blocvault/standin.h>

#include <foundation/files.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace platform;
using namespace blocvault;
using testing_blocvault::BlocvaultStandin;

namespace {

// What one completion block reported, kept so that a test can check it after the transfer has
// ended.
struct FileOutcome {
    bool success = false, retryHint = false, reauthorize = false;
    std::optional<Error> error;
};

class ControllerTest : public ::testing::Test {
protected:
    BlocvaultFileRef file(BlocvaultFile::Direction direction, const std::string &path) {
        auto f = std::make_shared<BlocvaultFile>();
        f->direction = direction;
        f->identifier = "id-" + path;
        f->localPath = path;
        // Both blocks capture the fixture by pointer, so a file may report only while the fixture
        // lives.
        f->progressBlock = [this](double p) { progress_.push_back(p); };
        f->completionBlock = [this](const BlocvaultFileRef &, bool ok, bool hint, bool reauth,
                                    const std::optional<Error> &e) {
            outcomes_.push_back({ok, hint, reauth, e});
        };
        return f;
    }
    // Runs a put or get to its request completion.
    bool run(bool put, const BlocvaultFileRef &f, const BlocvaultStandin::Issued &grant) {
        // Empty until the completion runs. The loop below tests whether a value is there, not what
        // it is, so a failed request ends the wait just as a successful one does.
        std::optional<bool> done;
        auto completion = [&](const BlocvaultFileList &, bool ok, const std::optional<Error> &) {
            done = ok;
        };
        if (put)
            controller_->putFiles({f}, standin_->mediaURL() + "/" + grant.requestor, grant.requestor,
                                  grant.token, completion);
        else
            controller_->getFiles({f}, standin_->mediaURL() + "/" + grant.requestor, grant.requestor,
                                  grant.token, completion);
        // The environment's pending work is drained on this thread, and the yield lets other
        // threads move on between passes.
        while (!done) {
            testing_support::DeviceEnvironment::runUntilIdle();
            std::this_thread::yield();
        }
        return *done;
    }
    void writeSized(const std::string &path, size_t size) {
        std::string bytes(size, '\0');
        // i * 7 alone repeats every 256 bytes, so chunks whose size is a multiple of 256 would all
        // look alike. Adding i / 1000 shifts the pattern by one every 1000 bytes: byte 999 is 81,
        // byte 1000 is 89 instead of 88.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7 + i / 1000);
        env_.root().writeFile(path, bytes);
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
    std::unique_ptr<BlocvaultStandin> standin_ = BlocvaultStandin::start();
    std::shared_ptr<BlocvaultController> controller_ = BlocvaultController::make();
    std::vector<double> progress_;
    std::vector<FileOutcome> outcomes_;
};

} // namespace

TEST_F(ControllerTest, PutsInChunksAndGetsTheSameBytesBack) {
    // Two full chunks and a partial one, which is why three progress fractions are expected below.
    const size_t size = 2 * kChunkSize + 12345;
    writeSized("/var/mobile/a.bin", size);
    auto put = file(BlocvaultFile::Direction::Put, "/var/mobile/a.bin");
    ASSERT_TRUE(controller_->registerFiles({put}));
    // Registration has filled in the size and signature of the put; the upload token is issued for
    // that signature.
    EXPECT_EQ(put->fileSize, size);
    ASSERT_EQ(put->signature.size(), 33u);
    EXPECT_EQ(put->signature[0], 0x01);
    auto grant = standin_->issueUploadToken(put->signature);
    ASSERT_TRUE(run(true, put, grant));
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_TRUE(outcomes_[0].success);
    // One fraction a chunk, rising to the whole, whatever order the chunks were answered in.
    ASSERT_EQ(progress_.size(), 3u);
    EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
    EXPECT_EQ(progress_.back(), 1.0);
    EXPECT_EQ(standin_->committed(grant.requestor, signatureHex(put->signature)),
              env_.root().readFile("/var/mobile/a.bin"));
    // Every request carried the token and the requestor.
    for (const auto &r : standin_->server().requests()) {
        EXPECT_EQ(r.header("Authorization"), "Bearer " + grant.token);
        EXPECT_EQ(r.header("X-Blocvault-Requestor"), grant.requestor);
    }

    auto get = file(BlocvaultFile::Direction::Get, "/var/mobile/b.bin");
    // A get has no local file to measure, so the signature and size are set by hand before it is
    // registered. The size is checked against what arrives: a wrong one makes the get fail, as
    // AGetThatFailsLeavesThePathAsItWas shows.
    get->signature = put->signature;
    get->fileSize = size;
    ASSERT_TRUE(controller_->registerFiles({get}));
    ASSERT_TRUE(run(false, get, standin_->issueDownloadToken(grant.requestor, put->signature)));
    EXPECT_TRUE(outcomes_.back().success);
    // Compared inside EXPECT_TRUE, so a mismatch does not print both files' bytes.
    EXPECT_TRUE(env_.root().readFile("/var/mobile/b.bin") == env_.root().readFile("/var/mobile/a.bin"));
    // The two entries are a.bin and b.bin.
    EXPECT_EQ(files::listFolder("/var/mobile")->size(), 2u) << "no temporary file is left";
}

// Each case puts the same small file against one fault. A 401 asks the caller to reauthorize, a
// 503 hints at a retry, and a 404 does neither. A reset connection sets neither flag and is told
// apart by its error, which comes from a domain other than BlocvaultErrorDomain.
TEST_F(ControllerTest, FailuresTellTheCallerWhatToDo) {
    writeSized("/var/mobile/a.bin", 10);
    struct Case {
        const char *name;
        testing_http::Fault fault;
        bool retryHint, reauthorize, networkError;
    } cases[] = {
        {"401", testing_http::Fault::statusCode(401), false, true, false},
        {"503", testing_http::Fault::statusCode(503), true, false, false},
        {"404", testing_http::Fault::statusCode(404), false, false, false},
        {"reset", testing_http::Fault::reset(), false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The completion block appends, so without this the count of one below would fail from the
        // second case on.
        outcomes_.clear();
        auto put = file(BlocvaultFile::Direction::Put, "/var/mobile/a.bin");
        ASSERT_TRUE(controller_->registerFiles({put}));
        standin_->failMedia(c.fault, 1);
        EXPECT_FALSE(run(true, put, standin_->issueUploadToken(put->signature)));
        ASSERT_EQ(outcomes_.size(), 1u);
        EXPECT_FALSE(outcomes_[0].success);
        EXPECT_EQ(outcomes_[0].retryHint, c.retryHint);
        EXPECT_EQ(outcomes_[0].reauthorize, c.reauthorize);
        // Asserted rather than expected, because the next check dereferences the error.
        ASSERT_TRUE(outcomes_[0].error);
        // True on both sides for the reset and false on both sides for the status codes, so one
        // comparison covers the whole table.
        EXPECT_EQ(outcomes_[0].error->domain() != BlocvaultErrorDomain, c.networkError)
            << outcomes_[0].error->description();
    }
}

// A get is made to fail in two ways, by a size that does not match and by a dropped response body.
// After both, the path must still hold the bytes it had before.
TEST_F(ControllerTest, AGetThatFailsLeavesThePathAsItWas) {
    writeSized("/var/mobile/a.bin", 100);
    auto put = file(BlocvaultFile::Direction::Put, "/var/mobile/a.bin");
    ASSERT_TRUE(controller_->registerFiles({put}));
    auto grant = standin_->issueUploadToken(put->signature);
    ASSERT_TRUE(run(true, put, grant));
    // Gives the destination earlier content, so that a partial or unverified download written over
    // it would show.
    env_.root().writeFile("/var/mobile/b.bin", "earlier");

    auto get = file(BlocvaultFile::Direction::Get, "/var/mobile/b.bin");
    get->signature = put->signature;
    // The stored file has 100 bytes, so the claim is one short.
    get->fileSize = 99; // what a lying sender would claim
    ASSERT_TRUE(controller_->registerFiles({get}));
    EXPECT_FALSE(run(false, get, standin_->issueDownloadToken(grant.requestor, put->signature)));
    EXPECT_EQ(outcomes_.back().error->code(), kBlocvaultVerifyFailed);
    // The size is right again, which leaves the dropped body as the fault under test in the second
    // get.
    get->fileSize = 100;
    standin_->failMedia(testing_http::Fault::dropResponseBody(10), 1);
    EXPECT_FALSE(run(false, get, standin_->issueDownloadToken(grant.requestor, put->signature)));
    EXPECT_EQ(env_.root().readFile("/var/mobile/b.bin"), "earlier");
    // Just a.bin and the untouched b.bin, so neither failure left a temporary file behind.
    EXPECT_EQ(files::listFolder("/var/mobile")->size(), 2u);
}

// Registration answers false for a missing path, for a folder and, while the seam is on, even for
// a regular file. The same file object registers once the seam is off, so a refusal does not spoil
// it for a later try.
TEST_F(ControllerTest, RegistrationRefusesWhatIsNoRegularFile) {
    ASSERT_TRUE(files::createFolder("/var/mobile/folder").ok());
    env_.root().writeFile("/var/mobile/a.bin", "x");
    EXPECT_FALSE(controller_->registerFiles({file(BlocvaultFile::Direction::Put, "/var/mobile/none")}));
    EXPECT_FALSE(controller_->registerFiles({file(BlocvaultFile::Direction::Put, "/var/mobile/folder")}));
    auto good = file(BlocvaultFile::Direction::Put, "/var/mobile/a.bin");
    blocvault::testkit::refuseRegistrations(true);
    EXPECT_FALSE(controller_->registerFiles({good}));
    blocvault::testkit::refuseRegistrations(false);
    EXPECT_TRUE(controller_->registerFiles({good}));
    // A put of an unregistered file still reaches its completion block, with
    // kBlocvaultNotRegistered, so the caller hears of it. The signature set by registration is
    // still there for the token.
    controller_->unregisterFiles({good});
    EXPECT_FALSE(run(true, good, standin_->issueUploadToken(good->signature)));
    EXPECT_EQ(outcomes_.back().error->code(), kBlocvaultNotRegistered);
}
