// A 401 reply that asks for Basic authentication reaches a connection's delegate as a challenge:
// a credential sends the request again, continue-without delivers the 401, cancel ends with -999,
// and a delegate that cannot authenticate gets the 401 as its reply.
#include "net_fixture.h"

#include <net/url_connection.h>

#include <foundation/base64.h>

namespace net_test {
namespace {

using testing_http::Reply;
using testing_http::Server;

// Drives a table of cases through a real server and a run-loop connection. For each case the
// recorder answers challenges in one fixed way and turns the callbacks into a list of short
// strings, while the test runs a private run-loop mode until an end callback sets the done flag. A
// case passes when the event list, the body and the number of requests all match, so both the
// order of callbacks and any extra retry are checked.
const std::string kMode = "net.test.basic";

class BasicRecorder : public URLConnectionDelegate {
public:
    enum class OnChallenge { NotAsked, UseCredential, ContinueWithout, Cancel };
    BasicRecorder(OnChallenge c, std::string secret) : onChallenge(c), password(std::move(secret)) {}

    // Saying no here means the challenge callback is never made, and the 401 arrives as an
    // ordinary response.
    bool canAuthenticateAgainstProtectionSpace(URLConnection &, const URLProtectionSpace &space) override {
        return space.authenticationMethod == kURLAuthenticationMethodHTTPBasic &&
               onChallenge != OnChallenge::NotAsked;
    }
    void didReceiveAuthenticationChallenge(URLConnection &,
                                           const std::shared_ptr<URLAuthenticationChallenge> &c) override {
        // Gives entries such as "challenge private 0": the realm, then how many credentials have
        // failed so far. A missing realm would show as "-".
        events.push_back("challenge " + c->protectionSpace().realm.value_or("-") + " " +
                         std::to_string(c->previousFailureCount()));
        if (onChallenge == OnChallenge::UseCredential)
            c->useCredential({nullptr, "ada", password});
        else if (onChallenge == OnChallenge::ContinueWithout)
            c->continueWithoutCredential();
        else
            c->cancel();
    }
    void didReceiveResponse(URLConnection &, const HTTPURLResponse &r) override {
        events.push_back("response " + std::to_string(r.statusCode()));
    }
    // Data is gathered without an event, so the expected lists do not depend on how many pieces a
    // body arrives in.
    void didReceiveData(URLConnection &, const Data &d) override { body.append(d.begin(), d.end()); }
    void connectionDidFinishLoading(URLConnection &) override {
        events.push_back("finished");
        done = true;
    }
    void didFailWithError(URLConnection &, const Error &e) override {
        events.push_back("failed " + std::to_string(e.code()));
        done = true;
    }
    void runUntilDone() {
        // The limit on passes makes a connection that never ends fail the test instead of hanging
        // it.
        for (int pass = 0; pass < 1000 && !done; ++pass)
            RunLoop::current().runInMode(kMode, seconds(5), true);
        // A failed ASSERT leaves only this function, so the caller still goes on to its own
        // comparisons.
        ASSERT_TRUE(done) << "the connection never ended";
    }

    OnChallenge onChallenge;
    std::string password;
    std::vector<std::string> events;
    std::string body;
    bool done = false;
};

TEST_F(NetTest, ABasicChallengeIsAnsweredByTheDelegate) {
    using On = BasicRecorder::OnChallenge;
    struct Case {
        const char *name;
        On on;
        const char *password;
        std::vector<std::string> events;
        const char *body;
        size_t requests;
    };
    // The wrong password shows the limit on retries: the first request brings challenge 0, the
    // second challenge 1, and the 401 to the third is delivered as the response. That makes three
    // requests for two challenges.
    const std::vector<Case> cases{
        {"the right credential",
         On::UseCredential,
         "sesame",
         {"challenge private 0", "response 200", "finished"},
         "inside",
         2},
        {"a wrong credential twice",
         On::UseCredential,
         "wrong",
         {"challenge private 0", "challenge private 1", "response 401", "finished"},
         "who are you",
         3},
        {"continue without",
         On::ContinueWithout,
         "",
         {"challenge private 0", "response 401", "finished"},
         "who are you",
         1},
        {"cancel", On::Cancel, "", {"challenge private 0", "failed -999"}, "", 1},
        {"not asked", On::NotAsked, "", {"response 401", "finished"}, "who are you", 1},
    };
    const std::string expected = "Basic " + base64Encode(std::string("ada:sesame"));
    for (const auto &c : cases) {
        // A new server for each case starts the request count at zero and keeps connections from
        // being shared between cases.
        auto kit = Server::start();
        kit->route("GET", "/private", [&](const testing_http::RecordedRequest &request) {
            // The two replies have different bodies, so the body check shows whether the request
            // was let in or refused.
            if (request.header("Authorization") == expected)
                return Reply::text("inside");
            Reply reply = Reply::text("who are you", 401);
            reply.headers = {{"WWW-Authenticate", "Basic realm=\"private\""}};
            return reply;
        });
        auto delegate = std::make_shared<BasicRecorder>(c.on, c.password);
        auto connection = URLConnection::connectionWithRequest(request(kit->url("/private")), delegate);
        connection->scheduleInRunLoop(RunLoop::current(), kMode);
        connection->start();
        delegate->runUntilDone();
        EXPECT_EQ(delegate->events, c.events) << c.name;
        EXPECT_EQ(delegate->body, c.body) << c.name;
        EXPECT_EQ(kit->requestCount(), c.requests) << c.name;
    }
}

} // namespace
} // namespace net_test
