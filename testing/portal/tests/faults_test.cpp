// Faults per route: held replies, cuts, stalls, overrides, refused listeners and upload faults.
#include "portal_client.h"

#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

#include <future>

namespace {

using portal_test::errorCodes;
using portal_test::json;
using portal_test::kData;
using portal_test::PortalClient;
using testing_portal::Fault;
using testing_portal::PortalStandin;
using testing_portal::Route;

class PortalFaults : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(c.signOn()->status, 200); }

    std::unique_ptr<PortalStandin> portal = PortalStandin::start();
    PortalClient c{*portal};
    const std::string form = kData + "forms/201.json";
};

TEST_F(PortalFaults, HeldReplyWaitsForTheReleaseThenAnswersNormally) {
    auto release = std::make_shared<testing_http::Release>();
    portal->fault(Route::BugForm, Fault::delayed(release), 1);
    auto reply = std::async(std::launch::async, [&] { return c.get(form); });
    // Waits until the request is really being held. Without this, the count on the next line would
    // race with the async thread, which may not have connected yet.
    ASSERT_TRUE(release->waitForArrivals(1));
    EXPECT_EQ(release->waiting(), 1);
    release->release();
    auto r = reply.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(json(r)["id"].asInt64(), 201);
    EXPECT_EQ(c.get(form)->status, 200); // used once
}

TEST_F(PortalFaults, CutsAndStatusFaultsEndTheExchangeAsScripted) {
    portal->fault(Route::BugForm, Fault::reset(), 1);
    EXPECT_FALSE(c.get(form));

    // A body cut short surfaces as a failed result with no reply at all, not as a reply with a
    // short body.
    portal->fault(Route::BugForm, Fault::dropResponseBody(10), 1);
    EXPECT_FALSE(c.get(form));

    // The count is 2, so the two gets below use it up with 503 and the third reaches the normal
    // handler.
    portal->fault(Route::BugForm, Fault::statusCode(503), 2);
    EXPECT_EQ(c.get(form)->status, 503);
    EXPECT_EQ(c.get(form)->body, "");
    EXPECT_EQ(c.get(form)->status, 200);

    // A route that never answers ends only when the stand-in stops.
    portal->fault(Route::Projects, Fault::stall());
    auto stalled = std::async(std::launch::async, [&] { return c.get(kData + "projects.json"); });
    // The stalled request must have arrived before stop() is called; otherwise its get could fail
    // merely because nothing was listening any more.
    ASSERT_TRUE(portal->waitForRequests(Route::Projects, 1));
    EXPECT_EQ(c.get(form)->status, 200); // other routes still answer
    portal->stop();
    EXPECT_FALSE(stalled.get());
}

TEST_F(PortalFaults, SkippedRoutesChangeNoState) {
    portal->fault(Route::DeleteResponse, Fault::reset(), 1);
    EXPECT_FALSE(c.del(kData + "form_responses/5001.json"));
    EXPECT_FALSE(portal->response(5001)->deleted);
    // The fault skips the handler, but the request is still recorded.
    EXPECT_EQ(portal->requests(Route::DeleteResponse).size(), 1u);

    // The client sees a 200 here although nothing was deleted, because the override answers in
    // place of the handler. The next delete, with the override used up, is the one that changes
    // the state.
    portal->overrideReply(Route::DeleteResponse, 200, "{}", 1);
    EXPECT_EQ(c.del(kData + "form_responses/5001.json")->status, 200);
    EXPECT_FALSE(portal->response(5001)->deleted);
    EXPECT_EQ(c.del(kData + "form_responses/5001.json")->status, 200);
    EXPECT_TRUE(portal->response(5001)->deleted);
}

TEST_F(PortalFaults, OverridesReplaceStatusAndBodyForTheirCount) {
    struct Case {
        int status;
        std::string body;
    } cases[] = {
        {200, "<html>not json</html>"},
        {200, "{\"id\": 20"},
        {200, "42"},
        {200, "[1,2]"},
        {500, "{\"errors\":[{\"code\":16,\"message\":\"x\"},{\"code\":16,\"message\":\"y\"}]}"},
        {204, ""},
    };
    for (const auto &k : cases) {
        portal->overrideReply(Route::BugForm, k.status, k.body, 1);
        auto r = c.get(form);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status);
        EXPECT_EQ(r->body, k.body);
        EXPECT_EQ(json(c.get(form))["id"].asInt64(), 201);
    }
    // An override comes before the session check: it answers even a signed-out client.
    portal->overrideReply(Route::Projects, 200, "{}");
    // Only the client forgets the session: with an empty string it sends no Cookie header.
    c.session.clear();
    EXPECT_EQ(c.get(kData + "projects.json")->body, "{}");
    EXPECT_EQ(c.get(kData + "projects.json")->body, "{}");
    // The override above has no count and would go on answering; clearing the faults ends
    // overrides too, so the missing session now gives code 16.
    portal->clearFaults();
    EXPECT_EQ(errorCodes(c.get(kData + "projects.json")), std::vector<int64_t>{16});
}

TEST_F(PortalFaults, RefusedListenersRefuseConnectionsUntilReopened) {
    portal->refusePortal();
    auto refused = c.get(form);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), httplib::Error::Connection);
    portal->reopenPortal();
    EXPECT_EQ(c.get(form)->status, 200);

    portal->refuseSubmissions();
    httplib::Client submit("127.0.0.1", portal->submissionsPort());
    EXPECT_FALSE(submit.Post("/CusSeedSub/submit?version=1", "x", "application/gzip"));
    portal->reopenSubmissions();
    // Any reply passes, whatever its status, since only the connection is being tested.
    EXPECT_TRUE(submit.Post("/CusSeedSub/submit?version=1", "x", "application/gzip"));
}

TEST_F(PortalFaults, UploadsCanBeDroppedAfterSomeBytes) {
    portal->fault(Route::Submit, Fault::dropRequestBody(1000), 1);
    httplib::Client submit("127.0.0.1", portal->submissionsPort());
    EXPECT_FALSE(submit.Post("/CusSeedSub/submit?version=1", std::string(200000, 'z'), "application/gzip"));
    auto recorded = portal->requests(Route::Submit);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].bodyLength, 1000u);
    EXPECT_TRUE(portal->uploads().empty()); // the receiver never saw a whole upload
}

class PortalSlowUpload : public testing_support::VirtualClockFixture {};

TEST_F(PortalSlowUpload, ReadsTheUploadPieceByPieceOnTheClock) {
    auto portal = PortalStandin::start();
    // At 4096 bytes a piece, the 65536 byte body is read in 16 pieces.
    portal->fault(Route::Submit, Fault::slowRead(4096, std::chrono::seconds(1)));
    auto upload = std::async(std::launch::async, [&] {
        httplib::Client submit("127.0.0.1", portal->submissionsPort());
        submit.set_write_timeout(600, 0);
        return submit.Post("/CusSeedSub/submit?version=1", std::string(64 * 1024, 'q'), "application/gzip");
    });
    // Each piece waits a virtual second; nothing moves until the test moves the clock.
    const auto start = platform::Clock::monotonic();
    // A zero timeout makes this a poll, so the loop itself never waits on the clock it has to
    // move. Time advances only when some deadline is pending, which keeps it from running on while
    // the upload is still connecting.
    while (!portal->waitForRequests(Route::Submit, 1, std::chrono::seconds(0))) {
        if (platform::Clock::pendingDeadlines() > 0)
            platform::Clock::advance(std::chrono::seconds(1));
        else
            platform::Clock::settle();
    }
    auto r = upload.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(portal->requests(Route::Submit).at(0).bodyLength, 64u * 1024);
    EXPECT_GE(platform::Clock::monotonic() - start, std::chrono::seconds(1));
}

} // namespace
