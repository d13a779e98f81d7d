// Every way a task can fail, in one table, each checked against the platform's URL error code.
#include "net_fixture.h"

#include <testing/virtual_clock.h>

namespace net_test {
namespace {

using testing_http::Fault;
using testing_http::Reply;
using testing_http::Server;

// Drives session tasks into failure against loopback servers and checks which error code comes out
// and, where it matters, when. The first test runs a table of failures over one session and one
// main server, then counts what reached that server, so a new row that gets a request through
// changes the total. The others cover being offline, cancelling and the two timeouts. Offline mode
// and host mappings are set through network_testing, not on a session, and the timeout tests move
// a virtual clock once the server has the request in hand.
TEST_F(NetTest, FailuresGiveThePlatformsURLErrorCodes) {
    auto kit = Server::start();
    kit->route("GET", "/big", Reply::text(std::string(100000, 'x')));
    kit->route("GET", "/loop", Reply::redirect(302, "/loop"));
    kit->route("GET", "/leave", Reply::redirect(302, "http://portal.test/next"));
    kit->fault("GET", "/big", Fault::dropResponseBody(100));
    // Started first so that it has a real port to put in a URL, then told to refuse.
    auto closed = Server::start();
    closed->refuse();
    Server::Options unanchored;
    unanchored.tls = true;
    // Without the anchor the certificate cannot be verified, so the handshake has to fail before a
    // request is sent.
    unanchored.installAnchor = false;
    auto untrusted = Server::start(unanchored);
    network_testing::failResolving("broken.test");
    network_testing::mapHost("portal.test", "127.0.0.1");

    auto config = URLSessionConfiguration::ephemeralSessionConfiguration();
    config.maximumDataBodyLength = 16;
    auto session = URLSession::sessionWithConfiguration(config);
    const std::string port = std::to_string(kit->port());
    const std::string missing = (root_ / "absent").string();

    struct Case {
        std::string name;
        std::string url;
        int64_t code;
        // Optional last touch on the request; rows that leave it null send the plain request built
        // from the URL.
        std::function<void(URLRequest &)> shape = nullptr;
    } cases[] = {
        {"refused port", closed->url("/"), URLErrorCannotConnectToHost},
        {"unknown name", "https://nothing.invalid/", URLErrorCannotFindHost},
        {"resolver failure", "https://broken.test/", URLErrorDNSLookupFailed},
        {"drop mid-body", kit->url("/big"), URLErrorNetworkConnectionLost},
        {"redirect loop", kit->url("/loop"), URLErrorHTTPTooManyRedirects},
        {"unsupported scheme", "ftp://127.0.0.1/file", URLErrorUnsupportedURL},
        {"no host", "https:///path", URLErrorBadURL},
        {"untrusted certificate", untrusted->url("/"), URLErrorServerCertificateUntrusted},
        {"TLS to a plain server", "https://127.0.0.1:" + port + "/", URLErrorSecureConnectionFailed},
        {"cleartext to a mapped test name", "http://portal.test:" + port + "/",
         URLErrorAppTransportSecurityRequiresSecureConnection},
        {"cleartext to a public name", "http://example.com/",
         URLErrorAppTransportSecurityRequiresSecureConnection},
        {"cleartext redirect", kit->url("/leave"), URLErrorAppTransportSecurityRequiresSecureConnection},
        {"missing body file", kit->url("/up"), URLErrorFileDoesNotExist,
         [&](URLRequest &r) {
             r.setHTTPMethod("POST");
             r.setHTTPBodyFile(missing);
         }},
        {"data body over the limit", kit->url("/up"), URLErrorDataLengthExceedsMaximum,
         [](URLRequest &r) {
             r.setHTTPMethod("POST");
             // 17 bytes against the limit of 16 set above, so one byte too many is enough to fail.
             r.setHTTPBody(Data(17, 'x'));
         }},
    };
    for (const auto &c : cases) {
        auto req = request(c.url);
        if (c.shape)
            c.shape(req);
        // The rows share this server, so only the difference across one run says anything about
        // that row.
        const size_t before = kit->connectionCount();
        auto out = run(session, req);
        // Must be an assert, because the checks below dereference the error.
        ASSERT_TRUE(out.error) << c.name;
        EXPECT_EQ(out.error->domain(), "QOBURLErrorDomain") << c.name;
        EXPECT_EQ(out.code(), c.code) << c.name << ": " << out.error->description();
        EXPECT_TRUE(out.error->userInfo().count(kURLErrorFailingURLStringKey)) << c.name;
        // The portal.test row names this server's own port, so a connection made by mistake would
        // show in the count. The redirect row is left out because its first hop is a permitted
        // connection to the same server.
        if (c.code == URLErrorAppTransportSecurityRequiresSecureConnection &&
            c.name != "cleartext redirect") {
            EXPECT_EQ(kit->connectionCount(), before) << "no connection may be made: " << c.name;
        }
    }
    EXPECT_EQ(untrusted->requestCount(), 0u);
    // /big is asked for once, /loop 17 times (the first request and 16 followed redirects) and
    // /leave once, 19 in all. The two /up rows add nothing, so a bad body must be found before the
    // request goes out.
    EXPECT_EQ(kit->requests().size(), 1u + 17u + 1u)
        << "one dropped reply, the redirect hops, the cleartext redirect";
}

TEST_F(NetTest, OfflineFailsEveryTransferBeforeConnecting) {
    auto kit = Server::start();
    network_testing::setOffline(true);
    auto out = run(URLSession::sharedSession(), request(kit->url("/")));
    EXPECT_EQ(out.code(), URLErrorNotConnectedToInternet);
    EXPECT_EQ(kit->connectionCount(), 0u);
    // The setting also holds for the shared session, so it is undone here and the same request
    // tried again; the 404 for an unrouted path shows that it now reaches the server.
    network_testing::setOffline(false);
    EXPECT_EQ(run(URLSession::sharedSession(), request(kit->url("/"))).response->statusCode(), 404);
}

TEST_F(NetTest, CancelEndsATaskOnceWithCancelled) {
    auto kit = Server::start();
    auto held = std::make_shared<testing_http::Release>();
    kit->fault("GET", "/slow", Fault::delayed(held));
    auto session =
        URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration());
    std::atomic<int> calls{0};
    std::promise<int64_t> code;
    auto task = session->dataTaskWithRequest(request(kit->url("/slow")),
                                             [&](auto &, auto &, const std::optional<Error> &e) {
                                                 // A promise can be set only once and throws the
                                                 // second time; the counter lets an extra call show
                                                 // up in the check at the end instead.
                                                 if (calls++ == 0)
                                                     code.set_value(e ? e->code() : 0);
                                             });
    task->resume();
    // Makes sure the cancel hits a request the server already has, not one still on its way.
    ASSERT_TRUE(held->waitForArrivals(1));
    task->cancel();
    task->cancel();
    EXPECT_EQ(code.get_future().get(), URLErrorCancelled);
    // Released only after the cancel was reported, so the reply cannot win the race; arriving
    // late, it must not call the handler again.
    held->release();
    // A second task on the same session proves the queue has drained the first one's events.
    EXPECT_EQ(run(session, request(kit->url("/other"))).response->statusCode(), 404);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(task->state(), URLSessionTaskState::Completed);

    auto never = session->dataTaskWithRequest(
        request(kit->url("/x")),
        [&](auto &, auto &, const std::optional<Error> &e) { EXPECT_EQ(e->code(), URLErrorCancelled); });
    never->cancel(); // never resumed: still ends with -999
    EXPECT_EQ(run(session, request(kit->url("/other"))).response->statusCode(), 404);
    EXPECT_EQ(never->state(), URLSessionTaskState::Completed);
}

TEST_F(NetTest, AStalledServerTimesOutWhenTheVirtualClockPassesTheRequestTimeout) {
    testing_support::VirtualClockScope clock;
    auto kit = Server::start();
    kit->fault("GET", "/stall", Fault::stall());
    auto session =
        URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration());
    auto [task, outcome] = start(session, request(kit->url("/stall")));
    // Moving the clock before the request has arrived could put the jump ahead of the start of the
    // timeout.
    ASSERT_TRUE(kit->waitForRequests(1));
    // 59 seconds leave the task running and 61 in total end it, which brackets the default request
    // timeout.
    platform::Clock::advance(seconds(59));
    EXPECT_EQ(task->state(), URLSessionTaskState::Running);
    platform::Clock::advance(seconds(2));
    EXPECT_EQ(outcome.get().code(), URLErrorTimedOut);
}

TEST_F(NetTest, TheResourceTimeoutBoundsTheWholeTransfer) {
    testing_support::VirtualClockScope clock;
    auto kit = Server::start();
    kit->fault("GET", "/stall", Fault::stall());
    auto config = URLSessionConfiguration::ephemeralSessionConfiguration();
    // The test above shows a task still running at 59 seconds under the default request timeout,
    // so an end at 31 can only come from this limit.
    config.timeoutIntervalForResource = seconds(30);
    auto session = URLSession::sessionWithConfiguration(config);
    auto [task, outcome] = start(session, request(kit->url("/stall")));
    ASSERT_TRUE(kit->waitForRequests(1));
    platform::Clock::advance(seconds(31));
    EXPECT_EQ(outcome.get().code(), URLErrorTimedOut);
}

} // namespace
} // namespace net_test
