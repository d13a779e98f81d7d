// Run-loop connections: callbacks in order and only in the scheduled mode, redirects the delegate
// stops, and the server-trust challenge answered each way.
#include "net_fixture.h"

#include <net/url_connection.h>

#include <testing/virtual_clock.h>

#include <mutex>

namespace net_test {
namespace {

using testing_http::Reply;
using testing_http::Server;

// Runs connections against a local server on the current thread's run loop and compares what the
// delegate saw. One recorder serves nearly all of the tests: it is told how to answer a challenge
// and whether to stop redirects, logs callbacks as strings, and runs its mode until the connection
// finishes or fails. The connection must be scheduled in that same mode before it starts. The last
// test uses a session instead and moves a virtual clock past the life of a certificate.
const std::string kMode = "net.test.mode";

class Recorder : public URLConnectionDelegate {
public:
    enum class OnChallenge { NotAsked, UseCredential, ContinueWithout, Cancel };
    explicit Recorder(OnChallenge c = OnChallenge::NotAsked, bool stop = false)
        : onChallenge(c), stopRedirects(stop) {}

    // Logged even when the answer is no, so a test can see that the delegate was asked at all.
    // Only NotAsked declines.
    bool canAuthenticateAgainstProtectionSpace(URLConnection &, const URLProtectionSpace &space) override {
        add("can-authenticate " + space.authenticationMethod + " " + space.host);
        return onChallenge != OnChallenge::NotAsked;
    }
    void didReceiveAuthenticationChallenge(URLConnection &,
                                           const std::shared_ptr<URLAuthenticationChallenge> &c) override {
        add("challenge");
        EXPECT_TRUE(c->protectionSpace().receivesCredentialSecurely);
        EXPECT_TRUE(c->protectionSpace().serverTrust);
        switch (onChallenge) {
        case OnChallenge::UseCredential:
            // The credential is made from the trust object of this very challenge, which accepts
            // the certificate the server has just shown.
            c->useCredential(URLCredential::credentialForTrust(c->protectionSpace().serverTrust));
            break;
        case OnChallenge::ContinueWithout:
            c->continueWithoutCredential();
            break;
        // Covers Cancel. NotAsked has declined in the callback above, so a challenge that came
        // anyway would be cancelled and show up as a failure.
        default:
            c->cancel();
            break;
        }
    }
    std::optional<URLRequest> willSendRequest(URLConnection &, URLRequest r,
                                              const HTTPURLResponse *redirect) override {
        add("redirect " + std::to_string(redirect ? redirect->statusCode() : 0));
        // Returning no request stops the redirect, and the 302 itself is then delivered as the
        // final response.
        if (stopRedirects)
            return std::nullopt;
        return r;
    }
    void didReceiveResponse(URLConnection &, const HTTPURLResponse &r) override {
        // Every response in these tests passes this check, so a callback made in another mode
        // fails the test that caused it.
        EXPECT_EQ(RunLoop::current().currentMode(), mode);
        add("response " + std::to_string(r.statusCode()));
    }
    // Not logged as an event, because the number of pieces a body arrives in may vary.
    void didReceiveData(URLConnection &, const Data &d) override { body.append(d.begin(), d.end()); }
    void connectionDidFinishLoading(URLConnection &) override {
        add("finished");
        done = true;
    }
    void didFailWithError(URLConnection &, const Error &e) override {
        add("failed " + std::to_string(e.code()));
        done = true;
    }

    void add(std::string e) { events.push_back(std::move(e)); }
    // Runs the current run loop in the mode until the connection ends; bounded, so that a
    // connection that never ends fails the test instead of hanging it.
    void runUntilDone() {
        for (int pass = 0; pass < 1000 && !done; ++pass)
            RunLoop::current().runInMode(mode, seconds(5), true);
        ASSERT_TRUE(done) << "the connection never ended";
    }

    OnChallenge onChallenge;
    bool stopRedirects;
    std::string mode = kMode;
    std::vector<std::string> events;
    std::string body;
    bool done = false;
};

TEST_F(NetTest, ConnectionCallbacksArriveInOrderOnlyInTheScheduledMode) {
    auto kit = Server::start();
    kit->route("GET", "/c", Reply::text("payload"));
    auto delegate = std::make_shared<Recorder>();
    auto connection = URLConnection::connectionWithRequest(request(kit->url("/c")), delegate);
    connection->scheduleInRunLoop(RunLoop::current(), kMode);
    connection->start();
    // Waiting until the request has reached the server makes the quiet period below meaningful:
    // the reply is on its way while the wrong mode runs.
    ASSERT_TRUE(kit->waitForRequests(1));
    RunLoop::current().runInMode(RunLoop::kDefaultMode, std::chrono::milliseconds(100), false);
    EXPECT_TRUE(delegate->events.empty()) << "nothing arrives in a mode the connection is not scheduled in";
    delegate->runUntilDone();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"response 200", "finished"}));
    EXPECT_EQ(delegate->body, "payload");
}

TEST_F(NetTest, ConnectionFinishesAReplyWithAnEmptyBody) {
    auto kit = Server::start();
    kit->route("GET", "/empty", Reply::text(""));
    kit->route("HEAD", "/empty", Reply::text(""));
    // HEAD never carries a body and GET has an empty one here. Either way the finish callback must
    // come without any data before it.
    for (const char *method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        auto delegate = std::make_shared<Recorder>();
        auto req = request(kit->url("/empty"));
        req.setHTTPMethod(method);
        auto connection = URLConnection::connectionWithRequest(req, delegate);
        connection->scheduleInRunLoop(RunLoop::current(), kMode);
        connection->start();
        delegate->runUntilDone();
        EXPECT_EQ(delegate->events, (std::vector<std::string>{"response 200", "finished"}));
        EXPECT_EQ(delegate->body, "");
    }
}

// A connection cancelled (or whose delegate went away) while the engine still ends its transfer
// must not keep itself alive: the leak checker reports any cycle left behind.
TEST_F(NetTest, AnEndedConnectionReleasesItselfWhateverEndedIt) {
    auto kit = Server::start();
    auto release = std::make_shared<testing_http::Release>();
    kit->route("GET", "/slow", Reply::text("late"));
    kit->fault("GET", "/slow", testing_http::Fault::delayed(release));

    auto cancelled = std::make_shared<Recorder>();
    // A weak pointer watches the connection without keeping it alive, so it expires only when the
    // run loop, the engine and the connection itself have all let go.
    std::weak_ptr<URLConnection> weakCancelled;
    {
        auto connection = URLConnection::connectionWithRequest(request(kit->url("/slow")), cancelled);
        weakCancelled = connection;
        connection->scheduleInRunLoop(RunLoop::current(), kMode);
        connection->start();
        // Makes sure the transfer is under way, so the cancel meets a request the server is still
        // holding.
        ASSERT_TRUE(release->waitForArrivals(1));
        connection->cancel();
    }
    // Checked without running the loop again: cancel() must have dropped the remaining references
    // by the time the block ends.
    EXPECT_TRUE(weakCancelled.expired());

    std::weak_ptr<URLConnection> weakOrphan;
    {
        // The only strong reference the test holds to this delegate ends with the block, while the
        // transfer is still waiting for its reply.
        auto orphan = std::make_shared<Recorder>();
        auto connection = URLConnection::connectionWithRequest(request(kit->url("/slow")), orphan);
        weakOrphan = connection;
        connection->scheduleInRunLoop(RunLoop::current(), kMode);
        connection->start();
        // The count includes the cancelled request, so the orphan's own arrival is the second.
        ASSERT_TRUE(release->waitForArrivals(2));
    }
    release->release();
    // The orphan's transfer still ends; its events find no delegate and it lets itself go.
    for (int pass = 0; pass < 1000 && !weakOrphan.expired(); ++pass)
        RunLoop::current().runInMode(kMode, seconds(5), true);
    EXPECT_TRUE(weakOrphan.expired());
    // Cancelling is silent: the delegate, though still alive, gets neither a response nor a
    // failure.
    EXPECT_TRUE(cancelled->events.empty());
}

TEST_F(NetTest, ConnectionRedirectsAskTheDelegateWhichMayStopThem) {
    auto kit = Server::start();
    kit->route("GET", "/hop", Reply::redirect(302, "/final"));
    kit->route("GET", "/final", Reply::text("final"));
    for (bool stop : {false, true}) {
        auto delegate = std::make_shared<Recorder>(Recorder::OnChallenge::NotAsked, stop);
        auto connection = URLConnection::connectionWithRequest(request(kit->url("/hop")), delegate);
        connection->scheduleInRunLoop(RunLoop::current(), kMode);
        connection->start();
        delegate->runUntilDone();
        if (stop)
            EXPECT_EQ(delegate->events,
                      (std::vector<std::string>{"redirect 302", "response 302", "finished"}));
        else
            EXPECT_EQ(delegate->events,
                      (std::vector<std::string>{"redirect 302", "response 200", "finished"}));
        // A stopped redirect ends with an empty body, a followed one with the body of the second
        // page.
        EXPECT_EQ(delegate->body, stop ? "" : "final");
    }
    // Following the redirect takes two requests, /hop and /final, and stopping it takes one, so
    // both rounds make three.
    EXPECT_EQ(kit->requestCount(), 3u);
}

TEST_F(NetTest, ServerTrustChallengesAreAnsweredOnTheRunLoop) {
    Server::Options untrusted;
    untrusted.tls = true;
    // Without the anchor the server's certificate has no trusted root, which is what raises the
    // challenge.
    untrusted.installAnchor = false;
    auto kit = Server::start(untrusted);
    kit->route("GET", "/t", Reply::text("secure"));
    using C = Recorder::OnChallenge;
    // Continuing without a credential and declining to be asked both end in -1202, the untrusted
    // certificate, while an explicit cancel gives -999.
    struct Case {
        C answer;
        std::string last;
    } cases[] = {
        {C::UseCredential, "finished"},
        {C::ContinueWithout, "failed -1202"},
        {C::Cancel, "failed -999"},
        {C::NotAsked, "failed -1202"},
    };
    for (const auto &c : cases) {
        auto delegate = std::make_shared<Recorder>(c.answer);
        auto connection = URLConnection::connectionWithRequest(request(kit->url("/t")), delegate);
        connection->scheduleInRunLoop(RunLoop::current(), kMode);
        connection->start();
        delegate->runUntilDone();
        // Must stop the test here, since front() and back() on an empty list are undefined.
        ASSERT_FALSE(delegate->events.empty());
        EXPECT_EQ(delegate->events.front(),
                  "can-authenticate QOBURLAuthenticationMethodServerTrust localhost");
        // Only the last event is compared, because the steps between differ with the answer. The
        // number printed on failure is the enum value of that answer.
        EXPECT_EQ(delegate->events.back(), c.last) << static_cast<int>(c.answer);
        EXPECT_EQ(delegate->body, c.last == "finished" ? "secure" : "");
    }
    EXPECT_EQ(kit->requestCount(), 1u) << "only the accepted handshake carried a request";
}

TEST_F(NetTest, ACertificateExpiredOnTheVirtualClockIsRefused) {
    // Declared first and so destroyed last: the server and the session both live entirely on the
    // virtual clock.
    testing_support::VirtualClockScope clock;
    Server::Options tls;
    tls.tls = true;
    // The certificate is good for 24 hours, so the 48 hour step below goes well past its end.
    tls.leafValidAfter = std::chrono::hours(24);
    auto kit = Server::start(tls);
    kit->route("GET", "/t", Reply::text("secure"));
    auto session =
        URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration());
    // Closed after each reply, so the second request makes a new handshake.
    auto req = request(kit->url("/t"));
    req.setValue("close", "Connection");
    // This first success shows the certificate is trusted at the start, so the later refusal can
    // only come from the clock.
    EXPECT_EQ(run(session, req).text(), "secure");
    platform::Clock::advance(std::chrono::hours(48));
    EXPECT_EQ(run(session, req).code(), URLErrorServerCertificateUntrusted);
}

} // namespace
} // namespace net_test
