// The portal client's reply cap: a reply that declares or streams more than a portal document may
// hold ends in one URL error instead of filling memory.
#include "portal_test_support.h"

#include <net/url_error.h>

using namespace plr_test;
using testing_http::Fault;
using testing_http::Reply;

namespace {

// Asks one client for two replies that break the cap and then for an ordinary one, counting
// handler calls through a CallRecord per request. The cap is 16 << 20, or 16,777,216 bytes, and
// has to equal the limit in the client's session configuration, which the test compares first.
constexpr size_t kPortalCap = size_t(16) << 20;

class PortalReplyCapTest : public PortalClientFixture {
protected:
    std::shared_ptr<PLRHTTPClient> client = PLRHTTPClient::make(PLRHTTPClientTypeDefault);
};

TEST_F(PortalReplyCapTest, AnOversizeOrEndlessReplyReachesTheErrorHandlerOnce) {
    EXPECT_EQ(client->session()->configuration().maximumReplyLength, kPortalCap);
    server->route("GET", "/projects", Reply{200, {{"Content-Type", "application/json"}}, "[]"});
    server->route("GET", "/declared", Reply::text("["));
    // 200 << 20 is 209,715,200 bytes, more than twelve times the cap.
    server->fault("GET", "/declared", Fault::oversize(200u << 20));
    server->route("GET", "/endless", Reply::text(""));
    server->fault("GET", "/endless", Fault::endless());
    for (const char *path : {"/declared", "/endless"}) {
        CallRecord call;
        client->jsonForURL(url(path), call.jsonHandler(), call.errorHandler());
        ASSERT_TRUE(call.wait());
        // Lets a wrongly repeated handler call arrive before the counts are read.
        drain(client);
        EXPECT_EQ(call.successes(), 0) << path;
        EXPECT_EQ(call.errors(), 1) << path;
        EXPECT_EQ(call.error().code(), platform::net::URLErrorReplyLengthExceedsMaximum) << path;
    }
    // Uses the same client, so it also shows that two refused replies leave it working.
    CallRecord fine;
    client->jsonForURL(url("/projects"), fine.jsonHandler(), fine.errorHandler());
    ASSERT_TRUE(fine.wait());
    EXPECT_EQ(fine.successes(), 1);
}

} // namespace
