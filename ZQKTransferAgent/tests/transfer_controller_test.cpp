// The transfer controller against the stand-in: retries on the virtual clock, one re-authorisation,
// failed token requests that never reach the service, the request URL forms, progress in bytes and
// exactly one completion per transfer.
#include "fixture.h"

#include <ZQKTransferAgent/transfer_controller.h>

#include <ZQKFoundation/errors.h>

#include <foundation/error.h>
#include <net/url_error.h>

#include <algorithm>

using namespace zqkagent;
using namespace zqktest;
using platform::Clock;
using platform::Data;
using platform::Error;
using platform::seconds;

namespace {

struct UploadResult {
    int calls = 0;
    bool success = false;
    std::optional<Error> error;
    std::optional<std::string> requestor, url;
    std::optional<Data> signature;
};

class TransferControllerTest : public AgentFixture {
protected:
    void upload(const std::string &path, ProgressBlock progress = nullptr) {
        ZQKTransferAgentController::sharedInstance().sendFilePath(
            path, "", "t", std::move(progress),
            [this](const std::string &, bool ok, const std::optional<Error> &error,
                   const std::optional<std::string> &requestor, const std::optional<Data> &signature,
                   const std::optional<std::string> &url) {
                ++result_.calls;
                // The count is raised first and then passed back into the new value, so a second
                // completion shows as calls == 2 instead of resetting it. The initialiser follows
                // the field order of UploadResult, where url comes before signature, unlike the
                // callback's parameters.
                result_ = {result_.calls, ok, error, requestor, url, signature};
            });
    }
    bool uploaded() {
        // Waits for at least one completion, not exactly one, so a duplicate still ends the wait
        // and is left for the tests' checks on calls.
        return pumpUntil([&] { return result_.calls > 0; });
    }
    UploadResult result_;
};

} // namespace

TEST_F(TransferControllerTest, NetworkErrorsAreRetriedAfterZeroFiveAndFiveSecondsThenFail) {
    write("/var/mobile/a.bin", "attachment");
    // Ten faults are more than the four attempts made below, so the transfer cannot succeed by
    // using them up.
    standin_->failMedia(testing_http::Fault::reset(), 10);
    upload("/var/mobile/a.bin");
    // Each failed retry is seen by the agent before time moves on.
    auto retryFailed = [&](int n) { return env_.log().count("   retry: " + std::to_string(n)) > 0; };
    ASSERT_TRUE(pumpUntil([&] { return retryFailed(1); })) << "the first retry comes at once";
    // Two requests: the first attempt and the retry without delay.
    EXPECT_EQ(standin_->mediaRequestCount(), 2u);
    // 4.9 seconds stops just short of the five-second delay, so the count must stay at two; the
    // further 100 ms below completes the five seconds and lets the third request out.
    Clock::advance(std::chrono::milliseconds(4900));
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(standin_->mediaRequestCount(), 2u);
    Clock::advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(pumpUntil([&] { return retryFailed(2); }));
    EXPECT_EQ(standin_->mediaRequestCount(), 3u);
    Clock::advance(seconds(5));
    ASSERT_TRUE(uploaded());
    // The first attempt plus three retries, after 0, 5 and 5 seconds.
    EXPECT_EQ(standin_->mediaRequestCount(), 4u);
    EXPECT_FALSE(result_.success);
    ASSERT_TRUE(result_.error);
    EXPECT_TRUE(isNetworkError(result_.error)) << result_.error->description();
    EXPECT_EQ(standin_->tokenRequests().size(), 1u) << "retries reuse the authorisation";
    // One more round after the completion gives a stray second completion the chance to be
    // counted.
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(result_.calls, 1);
}

TEST_F(TransferControllerTest, ReauthorisationHappensOnceAndTheSecondRefusalIsNotRetried) {
    write("/var/mobile/a.bin", "attachment");
    standin_->failMedia(testing_http::Fault::statusCode(401), 10);
    upload("/var/mobile/a.bin");
    ASSERT_TRUE(uploaded());
    EXPECT_FALSE(result_.success);
    // One token for the first attempt and one for the re-authorisation, each followed by a single
    // refused media request.
    EXPECT_EQ(standin_->tokenRequests().size(), 2u);
    EXPECT_EQ(standin_->mediaRequestCount(), 2u);
    EXPECT_EQ(result_.calls, 1);
}

TEST_F(TransferControllerTest, AFailedTokenRequestNeverReachesTheService) {
    write("/var/mobile/a.bin", "attachment");
    standin_->failTokens(5, 1);
    upload("/var/mobile/a.bin");
    ASSERT_TRUE(uploaded());
    EXPECT_FALSE(result_.success);
    // An upload whose token request fails completes without an error object, while the download
    // below gets one whose code is the answer's type.
    EXPECT_FALSE(result_.error);
    EXPECT_EQ(standin_->mediaRequestCount(), 0u);

    // A download's failed token request carries its error type.
    standin_->failTokens(7, 1);
    std::optional<Error> error;
    bool done = false;
    ZQKTransferAgentController::sharedInstance().receiveFileTransfer(
        "d", "", "/var/mobile/b.bin", standin_->mediaURL() + "/x", "x", Data{1, 2}, 2, nullptr,
        [&](const std::string &, const std::string &, bool ok, const std::optional<Error> &e) {
            EXPECT_FALSE(ok);
            error = e;
            done = true;
        });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(zqk::ZQKTransferAgentErrorDomain, 7));
    // The counter has run since the start of the test, so zero covers both the upload and the
    // download.
    EXPECT_EQ(standin_->mediaRequestCount(), 0u);
}

TEST_F(TransferControllerTest, AnsweredURLsBecomeRequestURLsAndAnOutsideCleartextHostGetsNothing) {
    EXPECT_EQ(serviceRequestURL("127.0.0.1:8080", "id"), "http://127.0.0.1:8080/id");
    EXPECT_EQ(serviceRequestURL("https://h/p", "id"), "https://h/p/id");
    EXPECT_EQ(serviceRequestURL(std::nullopt, "id"), std::nullopt);

    write("/var/mobile/a.bin", "attachment");
    // The bare host name turns into a cleartext URL, which is expected to end in the transport
    // security error.
    standin_->setRequestURLForm(testing_blocvault::BlocvaultStandin::RequestURLForm::BareHost,
                                "media.example.com");
    upload("/var/mobile/a.bin");
    ASSERT_TRUE(uploaded());
    EXPECT_FALSE(result_.success);
    ASSERT_TRUE(result_.error);
    EXPECT_EQ(result_.error->code(), platform::net::URLErrorAppTransportSecurityRequiresSecureConnection);
    EXPECT_EQ(standin_->mediaRequestCount(), 0u);

    // Without this reset, calls would still be 1 from the first upload and uploaded() would return
    // before the second one had finished.
    result_ = {};
    standin_->setRequestURLForm(testing_blocvault::BlocvaultStandin::RequestURLForm::Omitted);
    upload("/var/mobile/a.bin");
    ASSERT_TRUE(uploaded());
    EXPECT_FALSE(result_.success);
    EXPECT_FALSE(result_.url);
    EXPECT_EQ(standin_->mediaRequestCount(), 0u);
}

TEST_F(TransferControllerTest, TheNetworkErrorTest) {
    struct Case {
        const char *domain;
        int64_t code;
        bool network;
    } cases[] = {
        {zqk::ZQKRemoteURLConnectionErrorDomain, -1, true},
        {zqk::ZQKRemoteURLConnectionErrorDomain, -1001, false},
        {platform::kURLErrorDomain, -1001, true},
        {platform::kURLErrorDomain, -1003, true},
        {platform::kURLErrorDomain, -1005, true},
        {platform::kURLErrorDomain, -1006, true},
        {platform::kURLErrorDomain, -1008, true},
        {platform::kURLErrorDomain, -1009, true},
        {platform::kURLErrorDomain, -1011, true},
        {platform::kURLErrorDomain, -1018, true},
        {platform::kURLErrorDomain, -1019, true},
        {platform::kURLErrorDomain, -1004, false},
        {platform::kURLErrorDomain, -1022, false},
        {platform::kURLErrorDomain, -999, false},
        {platform::kPOSIXErrorDomain, -1001, false},
    };
    // Domain and code count together: -1001 is a network error in the URL domain but not in the
    // remote connection or POSIX domains, and -1 is listed for the remote connection domain.
    for (const Case &c : cases)
        EXPECT_EQ(isNetworkError(Error(c.domain, c.code)), c.network) << c.domain << " " << c.code;
    EXPECT_FALSE(isNetworkError(std::nullopt));
}

TEST_F(TransferControllerTest, ProgressIsTheFractionOfTheSizeInBytesAndASuccessCarriesTheUpload) {
    // (5 << 20) / 2 is 2,621,440 bytes, or two and a half MiB, which is expected to give three
    // progress updates.
    const size_t size = (size_t(5) << 20) / 2;
    write("/var/mobile/a.bin", std::string(size, 'p'));
    std::vector<uint64_t> done;
    upload("/var/mobile/a.bin", [&](uint64_t transferred, uint64_t total, uint64_t speed) {
        EXPECT_EQ(total, size);
        EXPECT_EQ(speed, 0u);
        done.push_back(transferred);
    });
    ASSERT_TRUE(uploaded());
    ASSERT_TRUE(result_.success);
    // Has to be an assertion that stops the test, because done.back() below needs a non-empty
    // vector.
    ASSERT_EQ(done.size(), 3u) << "one update a chunk";
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(done.back(), size);
    // Each value is the full size or a multiple of 524,288: 1,048,576 passes, 1,000,000 would not.
    for (uint64_t d : done)
        EXPECT_TRUE(d == size || d % (1 << 19) == 0) << d;
    ASSERT_TRUE(result_.requestor && result_.signature && result_.url);
    EXPECT_EQ(*result_.url, standin_->mediaURL() + "/" + *result_.requestor);
}

TEST_F(TransferControllerTest, AFailureTheServiceAndTheRequestBothReportCompletesOnce) {
    write("/var/mobile/a.bin", "attachment");
    // Only one request is made to fail, so a wrongly made retry would go through and show as a
    // second media request.
    standin_->failMedia(testing_http::Fault::statusCode(404), 1);
    upload("/var/mobile/a.bin");
    ASSERT_TRUE(uploaded());
    // Thirty seconds is well past the retry delays of five seconds, so a retry or completion still
    // waiting would run before the counts are checked.
    Clock::advance(seconds(30));
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(result_.calls, 1);
    EXPECT_FALSE(result_.success);
    EXPECT_EQ(standin_->mediaRequestCount(), 1u);
}
