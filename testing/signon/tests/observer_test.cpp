// The call observer: each exchange named by its endpoint, with the status and body sent.
#include "signon_client.h"

#include <mutex>
#include <vector>

namespace {

using namespace signon_test;
using testing_signon::Endpoint;
using testing_signon::Script;
using testing_signon::SignonCall;
using testing_signon::Standin;

TEST(SignonCallObserver, SeesEachExchangeWithItsEndpointStatusAndBody) {
    auto standin = Standin::start();
    std::mutex mutex;
    std::vector<SignonCall> calls;
    standin->setCallObserver([&](const SignonCall &call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    });
    Answer signedIn = authenticate(*standin, initialToken());
    ASSERT_EQ(signedIn.status, 200);
    standin->script(Endpoint::Validate, Script::httpStatus(503));
    EXPECT_EQ(post(*standin, "/ztmob/profileservice/validateserviceticket", validateBody("x")).status, 503);
    EXPECT_EQ(post(*standin, "/elsewhere", "").status, 404);

    std::lock_guard lock(mutex);
    // The posts were made one after another, so the indexes below follow sending order. The assert
    // ends the test before a shorter vector could be indexed.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].endpoint, Endpoint::Authenticate);
    EXPECT_EQ(calls[0].status, 200);
    EXPECT_EQ(calls[0].replyBody, signedIn.body);
    EXPECT_EQ(calls[1].endpoint, Endpoint::Validate);
    EXPECT_EQ(calls[1].status, 503);
    // A path that belongs to no endpoint is still observed, with an empty endpoint.
    EXPECT_EQ(calls[2].endpoint, std::nullopt);
    EXPECT_EQ(calls[2].request.path, "/elsewhere");
}

} // namespace
