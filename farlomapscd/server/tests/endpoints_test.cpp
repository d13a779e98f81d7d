// The two XPC endpoints and the sync activity's: only entitled peers are served; the map-data
// framework's navigation reports and the maps application's calls reach the server, and its
// broadcasts reach the maps application.
#include "fixture.h"

#include <testing/eventually.h>

#include <atomic>
#include <functional>

#include <Concordel/activity_interface.h>
#include <FLCServer/xpc_interfaces.h>
#include <Skorvath/route.h>
#include <xpc/connection.h>
#include <xpc/in_process.h>

namespace flc_test {
namespace {

using platform::Value;
using namespace platform::xpc;

// Connects in-process XPC clients to a running server and checks who is served and what passes
// each way. A test first picks the identity its next clients will hold, then connects, calls
// through the remote proxy and reads the effects from three places: the event list that client
// callbacks fill, the messages the wrist received, and the server's peer list. In-process XPC is
// enabled before the server starts and disabled after the server is gone, and the route-details
// observer is in place before any request can cause a send.
class EndpointsTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        InProcess::enable();
        observe(fl::UPDATE_NAV_ROUTE_DETAILS);
        startServer();
    }
    // Clients go first, then the server, while in-process XPC is still enabled. Invalidating a
    // client can run a handler that records into this fixture, so the queues are settled here,
    // before the members those handlers use are destroyed. The base class resets the server again,
    // which does nothing by then, and checks that no XPC transaction is left open.
    void TearDown() override {
        for (const auto &client : clients_)
            client->invalidate();
        clients_.clear();
        server_.reset();
        settle();
        InProcess::disable();
        ServerTest::TearDown();
    }
    // A client of `service`, exporting `exported` when given; `ended` counts its invalidation.
    InterfaceConnectionRef connect(const std::string &service, InterfaceRef remote,
                                   ExportedObjectRef exported = nullptr) {
        auto client = InterfaceConnection::make(Connection::create(service));
        client->setRemoteObjectInterface(std::move(remote));
        if (exported) {
            client->setExportedInterface(exported->interface());
            client->setExportedObject(exported);
        }
        // The service name is captured by value because the handler can run long after connect
        // returned. The client itself is not captured, so the handler does not keep its own
        // connection alive.
        client->setInvalidationHandler([this, service] { record("ended " + service); });
        client->resume();
        clients_.push_back(client);
        return client;
    }

    // The queues can be idle while a request, its answer or a connection's end still sits in a
    // socket that no thread has read yet, so what crosses one is waited for, not looked for once.
    std::vector<std::string> eventsUntil(size_t count) {
        // Taking events empties the fixture's list, so each poll's batch is moved into this one.
        // If the wait runs out, the shorter list is returned and the caller's comparison shows
        // what did arrive. A poll can also bring more than the count asked for, and the surplus is
        // kept so that an unexpected event fails an exact comparison.
        std::vector<std::string> seen;
        testing_support::eventually([&] {
            for (auto &event : events())
                seen.push_back(std::move(event));
            return seen.size() >= count;
        });
        return seen;
    }
    static bool crossed(const std::function<bool()> &done) {
        return testing_support::eventually([&] {
            settle();
            return done();
        });
    }

    // Holds each client until teardown, so a test may drop the reference connect returned and
    // still get its reply.
    std::vector<InterfaceConnectionRef> clients_;
};

TEST_F(EndpointsTest, EveryEndpointRefusesPeersWithoutItsEntitlementBeforeAnyCall) {
    const struct {
        const char *service;
        InterfaceRef interface;
        const char *operation;
    } endpoints[] = {
        {flc::kSkorvathEndpoint, flc::FLCServerXPCInterface(), "pingForNavigationBarrier:"},
        {flc::kMapsEndpoint, flc::FLMapsXPCInterface(), "requestSyncUpdateWithReply:"},
        {flc::kMapsSyncService, CNYActivityXPCInterface(), nullptr},
    };
    // Set before connecting, because an identity applies only to clients made afterwards. It is an
    // entitlement none of the three endpoints asks for.
    entitle("com.example.other");
    for (const auto &endpoint : endpoints) {
        auto client = connect(endpoint.service, endpoint.interface);
        // The sync activity's row has no operation, so there only the end of the connection is
        // checked.
        if (endpoint.operation)
            client->remoteObjectProxy()->call(endpoint.operation, {},
                                              [this](const Arguments &) { record("answered"); });
        // The exact comparison covers both halves: the connection ended, and no "answered" came
        // before it.
        EXPECT_EQ(events(), (std::vector<std::string>{std::string("ended ") + endpoint.service}));
    }
    EXPECT_TRUE(env_.log().contains("Refusing a connection to com.corvane.farlomaps.xpc.Maps from pid"));
    // Entitled, the same call is answered.
    entitle(flc::kSkorvathEndpoint);
    connect(flc::kSkorvathEndpoint, flc::FLCServerXPCInterface())
        ->remoteObjectProxy()
        ->call("pingForNavigationBarrier:", {}, [this](const Arguments &) { record("answered"); });
    EXPECT_EQ(eventsUntil(1), (std::vector<std::string>{"answered"}));
}

TEST_F(EndpointsTest, TheMapDataFrameworksRouteReachesTheWristAndAnEndedSessionEndsItsConnection) {
    entitle(flc::kSkorvathEndpoint);
    auto navigation = connect(flc::kSkorvathEndpoint, flc::FLCServerXPCInterface());
    SKVCompanionRouteDetails details;
    // A one-byte route is enough, since the test counts route messages and does not read their
    // content.
    details.routeID = platform::Data{'R'};
    navigation->remoteObjectProxy()->call("updateNavigationRouteDetails:routeStatus:routeContext:",
                                          {Value(details.data()), Value(), Value(platform::Data{'c'})});
    // Waiting for the first message before ending the session ties each count to its own call: one
    // after the update, two after the end.
    ASSERT_TRUE(crossed([&] { return sent(fl::UPDATE_NAV_ROUTE_DETAILS).size() == 1u; }));
    navigation->remoteObjectProxy()->call("invalidateNavigationSessionWithRouteContext:",
                                          {Value(platform::Data{'e'})});
    // The test has not invalidated this client, so the event shows that the server closed the
    // connection.
    EXPECT_EQ(eventsUntil(1), (std::vector<std::string>{std::string("ended ") + flc::kSkorvathEndpoint}));
    EXPECT_TRUE(crossed([&] { return sent(fl::UPDATE_NAV_ROUTE_DETAILS).size() == 2u; }));
}

TEST_F(EndpointsTest, TheMapsApplicationIsToldToStartAndOfItsDroppedPinUntilItsConnectionGoes) {
    entitle(flc::kMapsEndpoint);
    auto app = ExportedObject::make(flc::FLMapsAppXPCInterface());
    // The two calls that carry a completion handler are replied to at once, so the server is not
    // left waiting for the application. Only start, stop and the pin are recorded; the clear and
    // history calls are accepted without leaving an event.
    app->on("startDirectionsToPreviewRouteWithCompletionHandler:",
            [this](const Invocation &call) {
                record("start");
                call.reply({});
            })
        .on("clearPreviewRouteWithCompletionHandler:", [](const Invocation &call) { call.reply({}); })
        .on("stopDirections", [this](const Invocation &) { record("stop"); })
        .on("updateDroppedPin:",
            [this](const Invocation &call) { record("pin " + call.arguments()[0].value["name"].textOr()); })
        .on("updateHistoryItem:", [](const Invocation &) {});
    auto maps = connect(flc::kMapsEndpoint, flc::FLMapsXPCInterface(), app);
    maps->remoteObjectProxy()->call("checkinForNavigationControl", {});
    // The check-in has no reply to wait for, so the peer list is what shows it arrived. Stopping
    // navigation earlier could find no application to tell.
    ASSERT_TRUE(crossed([&] { return server_->mapsAppPeers().size() == 1u; }));
    ask(message(fl::STOP_NAV));
    maps->remoteObjectProxy()->call("setDroppedPin:", {Value::dictionary({{"name", "Gate"}})});
    // The stop comes from the wrist's message and the pin from the application's own call, echoed
    // back to it. No "start" appears because no navigation was started.
    EXPECT_EQ(eventsUntil(2), (std::vector<std::string>{"stop", "pin Gate"}));
    // Atomic because the reply may arrive on another thread while this one polls.
    std::atomic<bool> replied{false};
    maps->remoteObjectProxy()->call("syncBookmarksWithReply:", {},
                                    [&](const Arguments &) { replied = true; });
    EXPECT_TRUE(crossed([&] { return replied.load(); }));
    maps->invalidate();
    EXPECT_TRUE(crossed([&] { return server_->mapsAppPeers().empty(); }));
    // Takes and discards the "ended" event that invalidating the client recorded.
    events();
}

} // namespace
} // namespace flc_test
