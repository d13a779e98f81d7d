// The call observer: every exchange of both listeners, named by its route, with the status sent.
#include "portal_client.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using portal_test::kData;
using portal_test::PortalClient;
using testing_portal::Call;
using testing_portal::Fault;
using testing_portal::PortalStandin;
using testing_portal::Route;

// Registers a call observer, makes five exchanges one after another over both listeners, and
// compares the recorded calls by index. Because each request ends before the next begins, the
// order of the calls is the order of the requests. The list is guarded by a mutex, since the
// observer may be called on a thread other than the test's.
TEST(PortalCallObserver, SeesEveryExchangeOfBothListenersWithItsRouteAndStatus) {
    auto portal = PortalStandin::start();
    std::mutex mutex;
    std::vector<Call> calls;
    portal->setCallObserver([&](const Call &call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    });
    PortalClient c{*portal};
    ASSERT_EQ(c.signOn()->status, 200);
    ASSERT_EQ(c.get(kData + "forms/201.json")->status, 200);
    // A path that matches no route is observed as well, with an empty route instead of being left
    // out.
    ASSERT_EQ(c.get(kData + "nowhere.json")->status, 404);
    // The reply comes from the fault and not from the handler, yet the observer must still name
    // the route and report the 500.
    portal->fault(Route::MarkComplete, Fault::statusCode(500), 1);
    ASSERT_EQ(c.put(kData + "forms/201/form_responses/5001.json", "{}")->status, 500);
    httplib::Client submit("127.0.0.1", portal->submissionsPort());
    ASSERT_TRUE(submit.Post("/CusSeedSub/submit?version=1", "not an archive", "application/octet-stream"));

    std::lock_guard lock(mutex);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].route, Route::LoginWithDS);
    EXPECT_EQ(calls[1].route, Route::BugForm);
    EXPECT_EQ(calls[1].status, 200);
    EXPECT_NE(calls[1].replyBody.find("\"id\""), std::string::npos);
    EXPECT_EQ(calls[2].route, std::nullopt);
    EXPECT_EQ(calls[2].status, 404);
    EXPECT_EQ(calls[3].route, Route::MarkComplete);
    EXPECT_EQ(calls[3].status, 500);
    EXPECT_EQ(calls[3].request.method, "PUT");
    EXPECT_EQ(calls[4].route, Route::Submit);
    EXPECT_EQ(calls[4].request.body, "not an archive");
}

} // namespace
