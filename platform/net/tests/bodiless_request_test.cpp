// A POST or PUT without a body announces an empty one, so a peer never waits for bytes that will
// not come; other methods without a body send no length.
#include "net_fixture.h"

namespace net_test {
namespace {

TEST_F(NetTest, BodilessPostAndPutSendAZeroLength) {
    auto kit = testing_http::Server::start();
    kit->route("*", "/empty", testing_http::Reply{204, {}, ""});
    auto session =
        URLSession::sessionWithConfiguration(URLSessionConfiguration::ephemeralSessionConfiguration());
    for (const char *method : {"POST", "PUT", "DELETE", "GET"}) {
        auto req = request(kit->url("/empty"));
        req.setHTTPMethod(method);
        auto outcome = run(session, req);
        ASSERT_FALSE(outcome.error) << method << ": " << outcome.error->description();
    }
    auto recorded = kit->requests();
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[0].header("Content-Length"), "0");
    EXPECT_EQ(recorded[1].header("Content-Length"), "0");
    EXPECT_FALSE(recorded[2].header("Content-Length"));
    EXPECT_FALSE(recorded[3].header("Content-Length"));
}

} // namespace
} // namespace net_test
