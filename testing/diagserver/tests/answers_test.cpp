// Answers instead of a route's own: per route (counted or always) or for the n-th request, any
// body or status, faults on the route's own reply, and the same from a script.
#include "client.h"

#include <testing/device_environment.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace diagserver_test {
namespace {

using testing_diagserver::envelopeReply;
using testing_diagserver::Fault;
using testing_diagserver::jsonReply;
using testing_diagserver::rawReply;

class AnswersTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    std::unique_ptr<DiagserverStandin> server_ = DiagserverStandin::start();
    void TearDown() override { EXPECT_THAT(server_->violations(), ::testing::IsEmpty()); }
    Answer results() { return post(*server_, "results", Value::dictionary()); }
};

TEST_F(AnswersTest, RouteAndNthAnswersReplaceTheOwnReply) {
    // Traced by request: the answer queued last plays first and is used up by request 1, the two
    // RetryRequested cover 2 and 3, the n-th answer takes 4, and 5 falls through to the route
    // itself. An extra request in between would shift all of this.
    server_->answer(Route::Results, envelopeReply("RetryRequested"), 2);
    server_->answerNth(4, rawReply("", 500));
    server_->answer(Route::Results, jsonReply(Value::array({1})), 1);
    EXPECT_EQ(results().body, "[1]") << "the latest answer first";
    EXPECT_EQ(results().json()["status"]["code"], Value("RetryRequested"));
    EXPECT_EQ(results().json()["status"]["code"], Value("RetryRequested"));
    auto fourth = results();
    EXPECT_EQ(fourth.status, 500);
    EXPECT_TRUE(fourth.body.empty());
    EXPECT_EQ(results().json()["status"]["code"], Value("NoError"));
    EXPECT_EQ(server_->results().size(), 1u) << "only the own reply keeps the results";

    server_->answerAlways(Route::Results, rawReply("not json", 201));
    EXPECT_EQ(results().body, "not json");
    EXPECT_EQ(results().status, 201);
    server_->clearAnswers();
    EXPECT_EQ(results().json()["status"]["code"], Value("NoError"));
}

TEST_F(AnswersTest, AFaultPlaysOnTheRoutesOwnReply) {
    server_->scriptStatus("D-1", {Value::dictionary({{"command", "Exit"}})});
    auto held = std::make_shared<testing_diagserver::Release>();
    server_->fault(Route::ClientStatus, Fault::delayed(held));
    // The post blocks until its reply arrives, and the reply is held until release(), so it has to
    // run on another thread. Waiting for one arrival first shows that the request really reached
    // the hold.
    auto pending = std::async(std::launch::async, [&] {
        return post(*server_, "clientstatus",
                    Value::dictionary({{"deviceId", "D-1"}, {"clientStatus", "Idle"}}));
    });
    ASSERT_TRUE(held->waitForArrivals(1));
    held->release();
    // The scripted Exit still comes through, so the delay wrapped the route's own reply and did
    // not replace it.
    EXPECT_EQ(pending.get().json()["statusResponse"]["command"], Value("Exit"));

    server_->fault(Route::Results, Fault::reset());
    // A reset connection leaves no header block to parse, hence the empty body. The next call
    // succeeds because the fault was good for one request.
    EXPECT_TRUE(results().body.empty());
    EXPECT_EQ(results().json()["status"]["code"], Value("NoError"));
    server_->refuse();
    // Status 0 is what Answer keeps when no complete reply was read. The port is asked for again
    // on each post, so the call after reopen() uses the current one.
    EXPECT_EQ(results().status, 0);
    server_->reopen();
    EXPECT_EQ(results().status, 200);
}

TEST_F(AnswersTest, AScriptSetsAnswersAndState) {
    auto script = platform::json::read(R"({
        "sessionIds": ["S-1"],
        "devices": {"F2LPHONE0001": "D-1"},
        "refuseSerials": ["FHWRIST00042"],
        "status": {"D-1": [{"command": "Archive"}]},
        "statusFor": {"D-1": {"Paused": {"command": "Resume"}}},
        "assets": {"a.txt": {"text": "A", "digest": "upper"}},
        "strings": "\"K\" = \"V\";",
        "answers": [{"route": "results", "envelope": "ServiceUnavailable", "times": 1},
                    {"nth": 3, "status": 503, "body": "busy"},
                    {"route": "profile", "fault": "reset", "then": {"empty": true}}]
    })");
    ASSERT_TRUE(script.ok());
    ASSERT_TRUE(server_->applyScript(*script).ok());
    // Requests are counted from here: this one uses up the single ServiceUnavailable, the
    // clientstatus call is the second, and so the answer with "nth" 3 meets the next results call.
    // For D-1 the reply tied to the value Paused wins over the queued Archive.
    EXPECT_EQ(results().json()["status"]["code"], Value("ServiceUnavailable"));
    EXPECT_EQ(
        post(*server_, "clientstatus", Value::dictionary({{"deviceId", "D-1"}, {"clientStatus", "Paused"}}))
            .json()["statusResponse"]["command"],
        Value("Resume"));
    EXPECT_EQ(results().body, "busy");
    auto asset = request(server_->port(), "GET", "/velomar/v1.01/assets/a.txt", {{"Host", "127.0.0.1"}});
    EXPECT_EQ(asset.body, "A");
    EXPECT_EQ(asset.field("RQT-file-MD5"), "7FC56270E7A70FA81A5935B72EACBE29");

    // Each text is valid JSON, so the refusal comes from applyScript: a top level that is no
    // dictionary, an unknown digest word, an unknown route, a route with nothing to answer, and an
    // unknown fault.
    for (const char *bad :
         {R"([])", R"({"assets": {"x": {"digest": "sideways"}}})",
          R"({"answers": [{"route": "nowhere", "empty": true}]})", R"({"answers": [{"route": "results"}]})",
          R"({"answers": [{"nth": 1, "fault": "melt"}]})"}) {
        auto parsed = platform::json::read(bad);
        ASSERT_TRUE(parsed.ok());
        EXPECT_FALSE(server_->applyScript(*parsed).ok()) << bad;
    }
}

} // namespace
} // namespace diagserver_test
