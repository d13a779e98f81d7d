// The token requests' bodies and answers, and their sender's limit of two at once.
#include "fixture.h"

#include <ZQKTransferAgent/delivery_controller.h>
#include <ZQKTransferAgent/token_requests.h>

using namespace zqkagent;
using namespace zqktest;
using platform::Data;
using platform::Value;

using TokenRequestsTest = AgentFixture;

TEST_F(TokenRequestsTest, BodiesHoldThePresentKeysAndWarnOfMissingOnes) {
    struct Case {
        const char *name;
        std::shared_ptr<GVRQuilletRequestBlocvaultToken> request;
        std::vector<std::string> keys;
        const char *warning;
    };
    auto upload = std::make_shared<GVRQuilletRequestBlocvaultUploadToken>();
    upload->length = 10;
    auto full = std::make_shared<GVRQuilletRequestBlocvaultUploadToken>();
    full->length = 10;
    full->signature = Data{1, 2};
    auto download = std::make_shared<GVRQuilletRequestBlocvaultDownloadToken>();
    download->signature = Data{1};
    Case cases[] = {
        {"upload without signature", upload, {"c", "mL"}, "Warning, missing mS in"},
        {"upload", full, {"c", "mL", "mS"}, nullptr},
        {"download without owner", download, {"c", "mS"}, "Warning, missing mO in"},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so that a warning logged for an earlier request cannot satisfy a
        // later check.
        env_.log().clear();
        Value body = c.request->messageBody();
        std::vector<std::string> keys;
        for (const auto &[key, value] : *body.asDictionary())
            keys.push_back(key);
        // The comparison is order-sensitive: the cases list their keys in the order the body's
        // dictionary yields them.
        EXPECT_EQ(keys, c.keys) << c.name;
        if (c.warning) {
            EXPECT_TRUE(env_.log().contains(c.warning)) << c.name;
        }
    }
    EXPECT_EQ(full->messageBody()["mL"].asUInt64(), 10u);
    EXPECT_EQ(full->command(), 150u);
    EXPECT_EQ(download->command(), 151u);
    EXPECT_EQ(full->requiredKeys(), (std::vector<std::string>{"mS", "mL"}));
    EXPECT_EQ(download->requiredKeys(), (std::vector<std::string>{"mO", "mS"}));
    EXPECT_TRUE(full->wantsResponse());
    EXPECT_EQ(full->topic(), "com.corvane.private.tellis");

    full->handleResponseDictionary(Value::dictionary({{"mA", "secret-token"}, {"mU", "owner"}}));
    EXPECT_EQ(full->responseAuthToken, "secret-token");
    // The answer above holds no URL, so this field has to stay unset rather than become an empty
    // string.
    EXPECT_FALSE(full->responseRequestURL);
    EXPECT_EQ(full->description().find("secret-token"), std::string::npos);
    // A copy has to carry the answer's fields too, not just those set before sending.
    auto copy = full->copy();
    EXPECT_EQ(static_cast<GVRQuilletRequestBlocvaultUploadToken &>(*copy).responseRequestorID, "owner");
}

TEST_F(TokenRequestsTest, FiveAtOnceNeverMoreThanTwoUnderWayAndANonZeroTypeFails) {
    standin_->setTokenDelay(platform::seconds(3));
    int done = 0;
    for (int i = 0; i < 5; ++i) {
        auto request = std::make_shared<GVRQuilletRequestBlocvaultUploadToken>();
        request->signature = Data{1};
        request->length = 1;
        ZQKTransferAgentDeliveryController::sharedInstance().sendGVRMessage(
            request, [&](const auto &, bool ok, int64_t type) {
                EXPECT_TRUE(ok);
                EXPECT_EQ(type, 0);
                ++done;
            });
    }
    // Time moves only once as many requests are held as may be under way, so they overlap.
    while (done < 5) {
        testing_support::DeviceEnvironment::runUntilIdle();
        const size_t held = standin_->tokenRequestsDelayed();
        // Near the end fewer than two remain: with four done, min(2, 1) lets a single held request
        // release time, where a fixed two would wait forever. The held > 0 test covers the pass in
        // which the last completion has just run and the minimum is 0.
        if (held > 0 && held >= std::min<size_t>(2, 5 - done))
            standin_->advanceToNextTokenRelease();
        std::this_thread::yield();
    }
    // Equality checks both sides: the limit is never passed, and it is really reached.
    EXPECT_EQ(standin_->mostTokenRequestsInFlight(), 2u);

    standin_->setTokenDelay(platform::seconds(0));
    standin_->failTokens(9, 1);
    bool failed = false;
    ZQKTransferAgentDeliveryController::sharedInstance().sendGVRMessage(
        std::make_shared<GVRQuilletRequestBlocvaultDownloadToken>(),
        [&](const auto &, bool ok, int64_t type) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(type, 9);
            failed = true;
        });
    ASSERT_TRUE(pumpUntil([&] { return failed; }));
}
