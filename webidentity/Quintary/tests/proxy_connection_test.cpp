// The sign-in's proxy connection against a loopback TLS proxy: the maker's EV leaf lets the first
// request go on and hands the first off-proxy hop to the web view; any other certificate cancels it
// with the connection's error.
#include "leaves.h"

#include <Quintary/proxy_connection.h>

#include <testing/device_environment.h>
#include <testing/http/server.h>

#include <security/trust.h>

#include <dispatch/run_loop.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using testing_http::Reply;

// Runs ProxyConnectionDelegate on a real URLConnection against a TLS server on the same machine.
// proxy() starts the server with a chosen leaf and one redirect route; signIn() then runs a single
// connection in a run loop mode of its own until a handler reports, and returns what was loaded,
// what failed and what was logged. The tests compare that outcome for the accepted leaf and for
// the refused ones.
const std::string kMode = "quintary.test.mode";

class ProxyConnectionTest : public ::testing::Test {
protected:
    std::unique_ptr<testing_http::Server> proxy(testing_http::TestCertificates::LeafDescription leaf) {
        testing_http::Server::Options options;
        options.tls = true;
        options.certificates = testing_http::TestCertificates::makeDescribed(leaf);
        auto server = testing_http::Server::start(options);
        server->route(
            "GET", "/accounts.example/o/auth",
            Reply::redirect(302, "https://127.0.0.1:" + std::to_string(server->port()) + "/provider/signin"));
        return server;
    }
    struct Outcome {
        std::optional<std::string> loaded; // the URL given to the web view
        std::optional<int64_t> failure;
        std::vector<std::string> logs;
    };
    // The default path must match the route set in proxy(), or the server would not answer with
    // the redirect. The settings name "localhost" without a port, since the delegate compares
    // hosts only.
    Outcome signIn(testing_http::Server &server, const std::string &path = "/accounts.example/o/auth") {
        Outcome outcome;
        bool done = false;
        // The handlers write to signIn's local variables by reference, so they rely on being
        // called while the loop below is still running.
        auto delegate = std::make_shared<Quintary::ProxyConnectionDelegate>(
            Quintary::Settings{"localhost", "Corvane Inc."},
            Quintary::ProxyConnectionDelegate::Handlers{[&](platform::net::URLRequest request) {
                                                            outcome.loaded = request.url().absoluteString();
                                                            done = true;
                                                        },
                                                        [&](const platform::Error &error) {
                                                            outcome.failure = error.code();
                                                            done = true;
                                                        }});
        auto request = platform::net::URLRequest::fromString(server.url(path));
        auto connection = platform::net::URLConnection::connectionWithRequest(*request, delegate);
        // The connection is scheduled before it starts, so that its callbacks arrive in kMode, the
        // only mode the loop below runs.
        connection->scheduleInRunLoop(platform::RunLoop::current(), kMode);
        connection->start();
        // One pass may handle a single event and return, so the loop goes on until a handler sets
        // done. The limit of 1000 passes keeps a connection that never reports from hanging the
        // test for ever.
        for (int pass = 0; pass < 1000 && !done; ++pass)
            platform::RunLoop::current().runInMode(kMode, platform::seconds(5), true);
        // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in
        // a function that returns an Outcome.
        EXPECT_TRUE(done) << "the connection never ended";
        for (const auto &record : env_.log().records())
            if (record.sender == "Kernwork")
                outcome.logs.push_back(record.text);
        return outcome;
    }
    // Matches a whole log line, so the expected text must be exactly what the delegate logs.
    static bool has(const Outcome &outcome, const std::string &line) {
        return std::find(outcome.logs.begin(), outcome.logs.end(), line) != outcome.logs.end();
    }

    testing_support::DeviceEnvironment env_;
};

TEST_F(ProxyConnectionTest, TheMakersProxyRequestGoesOnAndTheFirstOffProxyHopLoadsInTheWebView) {
    auto server = proxy(quintary_tests::evLeaf());
    auto outcome = signIn(*server);
    EXPECT_EQ(outcome.loaded, "https://127.0.0.1:" + std::to_string(server->port()) + "/provider/signin");
    EXPECT_FALSE(outcome.failure);
    EXPECT_TRUE(has(outcome, "Verified this challenge is Corvane's EV SSL certificate"));
    EXPECT_TRUE(has(outcome, "willSendRequest called for host: 127.0.0.1"));
    // Had the connection followed the redirect itself, the same server would have counted a second
    // request.
    EXPECT_EQ(server->requestCount(), 1u) << "the provider's page is the web view's to load";
}

TEST_F(ProxyConnectionTest, AnyOtherCertificateCancelsWithTheConnectionsError) {
    for (const auto &[name, leaf] : quintary_tests::notTheMakersLeaves()) {
        auto server = proxy(leaf);
        auto outcome = signIn(*server);
        EXPECT_FALSE(outcome.loaded) << name;
        ASSERT_TRUE(outcome.failure) << name;
        // The code -999 is the one for a cancelled connection. It shows that the refusal reached
        // the failed handler through didFailWithError, not through the path for an answer without
        // a redirect.
        EXPECT_EQ(*outcome.failure, -999) << name;
        EXPECT_TRUE(has(outcome, "Failed to identify Corvane's EV certificate. Cancelling.")) << name;
    }
}

} // namespace
