// The navigation status relay: route details and status to the wrist, the manoeuvre filter, the
// wrist asking for every status, session end, preview routes and the route sent again.
#include "fixture.h"

#include <Skorvath/route.h>

namespace flc_test {
namespace {

platform::Data text(const std::string &value) { return platform::Data(value.begin(), value.end()); }

// The identifier is stored as raw bytes, and the duration is what a preview's remaining time is
// later compared with.
platform::Data details(const std::string &routeID, double duration = 600) {
    SKVCompanionRouteDetails route;
    route.routeID = text(routeID);
    route.originalDuration = duration;
    return route.data();
}

platform::Data status(int64_t feedback, int32_t step) {
    SKVCompanionRouteStatus made;
    made.feedbackType = feedback;
    made.effectiveStepID = step;
    return made.data();
}

class NavigationTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        observe(fl::UPDATE_NAV_ROUTE_DETAILS);
        observe(fl::UPDATE_NAV_ROUTE_STATUS);
        startServer();
        ask(message(fl::PING)); // the wrist's first message: its state synchronisation is done
    }
    // Each status sent as "<feedback>/<step>", or "none".
    std::vector<std::string> statusesSent() {
        std::vector<std::string> out;
        for (const auto &sent : sent(fl::UPDATE_NAV_ROUTE_STATUS)) {
            const auto &value = sent->argumentForTag(fl::DIRECTIONS_ROUTE_STATUS)->dataValue();
            if (!value) {
                out.push_back("none");
                continue;
            }
            const auto &bytes = *value;
            auto decoded = SKVCompanionRouteStatus::initWithData(platform::Data(bytes.begin(), bytes.end()));
            out.push_back(std::to_string(decoded->feedbackType) + "/" +
                          std::to_string(decoded->effectiveStepID));
        }
        return out;
    }
    // Leaving out the flag sends a request without FLAG rather than one set to false, and a wrist
    // route adds the identifier the wrist claims to have.
    Answer wantsAll(std::optional<bool> flag, std::optional<std::string> wristRoute = std::nullopt) {
        std::vector<fl::FLArgument> arguments;
        if (flag)
            arguments.push_back(boolArgument(fl::FLAG, *flag));
        if (wristRoute) {
            fl::FLArgument route;
            route.setTag(fl::DIRECTIONS_ROUTE_DETAILS);
            route.setDataValue(fl::Bytes(wristRoute->begin(), wristRoute->end()));
            arguments.push_back(route);
        }
        return ask(message(fl::SET_WANTS_ALL_NAV_STATUS_UPDATES, arguments));
    }
    // Settles after the call so that whatever the server relays has arrived before the test reads
    // what was sent.
    void report(std::function<void()> call) {
        call();
        settle();
    }
};

TEST_F(NavigationTest, StatusesThatChangeNoManoeuvreGoOnlyWhenTheWristWantsEveryOne) {
    // The fixture's own address serves as the navigation object; the session end test checks that
    // the same pointer comes back.
    report([&] { server_->updateNavigationRouteDetails(details("R1"), status(1, 1), text("ctx"), this); });
    ASSERT_EQ(sent(fl::UPDATE_NAV_ROUTE_DETAILS).size(), 1u);
    auto route = sent(fl::UPDATE_NAV_ROUTE_DETAILS)[0];
    // Compares the arguments in sequence, so their order in the message is fixed as well as their
    // presence.
    std::vector<int32_t> tags;
    for (const auto &argument : route->arguments())
        tags.push_back(argument.tag());
    EXPECT_EQ(tags, (std::vector<int32_t>{fl::DIRECTIONS_ROUTE_DETAILS, fl::DIRECTIONS_ROUTE_STATUS,
                                          fl::DIRECTIONS_ROUTE_CONTEXT}));
    // The rows build on each other, each compared with the last manoeuvre known. 1/1 came with the
    // details and is held back, 1/2 and 3/2 differ and go out, and a missing status counts as 0/0,
    // so it goes out once after 3/2. Bytes that are no record then add nothing, just as a second
    // missing status would.
    const struct {
        std::optional<platform::Data> status;
        std::vector<std::string> sentAfter;
    } filtered[] = {{status(1, 1), {}},                     // the details carried it already
                    {status(1, 2), {"1/2"}},                // a new step
                    {status(1, 2), {"1/2"}},                // the same again
                    {status(3, 2), {"1/2", "3/2"}},         // a new feedback type
                    {std::nullopt, {"1/2", "3/2", "none"}}, // no status is feedback 0, step 0
                    {text("not a record"), {"1/2", "3/2", "none"}}};
    for (const auto &c : filtered) {
        report([&] { server_->updateNavigationRouteStatus(c.status); });
        EXPECT_EQ(statusesSent(), c.sentAfter);
    }
    // Turning the flag on sends the current status at once, which is the second "none" in the list
    // below. After that the repeated 1/2 goes out both times.
    Answer all = wantsAll(true);
    ASSERT_TRUE(all.reply);
    EXPECT_EQ(all.reply->arguments().size(), 1u);
    EXPECT_EQ(all.reply->arguments()[0].tag(), fl::DATA);
    report([&] { server_->updateNavigationRouteStatus(status(1, 2)); });
    report([&] { server_->updateNavigationRouteStatus(status(1, 2)); });
    EXPECT_EQ(statusesSent(), (std::vector<std::string>{"1/2", "3/2", "none", "none", "1/2", "1/2"}));
    // With the flag off the filter applies again: 1/2 equals the last status, so the count stays
    // at six.
    ASSERT_TRUE(wantsAll(false).reply);
    report([&] { server_->updateNavigationRouteStatus(status(1, 2)); });
    EXPECT_EQ(statusesSent().size(), 6u);
}

TEST_F(NavigationTest, TheWristsRouteDecidesBetweenTheStatusAloneAndTheWholeRoute) {
    report([&] { server_->updateNavigationRouteDetails(details("R1"), status(1, 1), text("ctx"), this); });
    // The wrist names the route the server holds, so the details count stays at one and the status
    // 1/1 goes alone.
    ASSERT_TRUE(wantsAll(true, "R1").reply);
    EXPECT_EQ(sent(fl::UPDATE_NAV_ROUTE_DETAILS).size(), 1u);
    EXPECT_EQ(statusesSent(), (std::vector<std::string>{"1/1"}));
    // R9 is not the current route, so the whole route is sent again, including the context kept
    // from the original update.
    ASSERT_TRUE(wantsAll(true, "R9").reply);
    ASSERT_EQ(sent(fl::UPDATE_NAV_ROUTE_DETAILS).size(), 2u);
    auto again = sent(fl::UPDATE_NAV_ROUTE_DETAILS)[1];
    EXPECT_EQ(*again->argumentForTag(fl::DIRECTIONS_ROUTE_CONTEXT)->dataValue(), fl::Bytes({'c', 't', 'x'}));
    // Without a flag, or with one that is no boolean, nothing is answered.
    EXPECT_EQ(wantsAll(std::nullopt).calls, 0);
    EXPECT_EQ(ask(message(fl::SET_WANTS_ALL_NAV_STATUS_UPDATES, {stringArgument(fl::FLAG, "YES")})).calls, 0);
    platform::Clock::advance(platform::seconds(121));
    settle();
}

TEST_F(NavigationTest, AnEndedSessionSendsEmptyDetailsAndARestartedWristGetsTheLastRouteOnlyIfOneWasSent) {
    // Synchronising before any route has been reported must send nothing.
    server_->connectionNeedsStateSynchronization(*phone_);
    settle();
    EXPECT_TRUE(sent(fl::UPDATE_NAV_ROUTE_DETAILS).empty());
    report([&] { server_->updateNavigationRouteDetails(details("R1"), status(1, 1), text("ctx"), this); });
    // Changes the status kept with the route: the message sent again below carries step 5, not the
    // step 1 the details first came with.
    report([&] { server_->updateNavigationRouteStatus(status(2, 5)); });
    server_->connectionNeedsStateSynchronization(*phone_);
    settle();
    ASSERT_EQ(sent(fl::UPDATE_NAV_ROUTE_DETAILS).size(), 2u);
    auto resent = sent(fl::UPDATE_NAV_ROUTE_DETAILS)[1];
    const auto &bytes = *resent->argumentForTag(fl::DIRECTIONS_ROUTE_STATUS)->dataValue();
    EXPECT_EQ(
        SKVCompanionRouteStatus::initWithData(platform::Data(bytes.begin(), bytes.end()))->effectiveStepID,
        5);
    bool invalidated = false;
    // The callback is handed the navigation object given with the route details, so comparing it
    // with this shows that the right session was ended.
    report([&] {
        server_->invalidateNavigationSessionWithRouteContext(
            text("end"), [&](const void *navigation) { invalidated = navigation == this; });
    });
    EXPECT_TRUE(invalidated);
    ASSERT_EQ(sent(fl::UPDATE_NAV_ROUTE_DETAILS).size(), 3u);
    // The details and status arguments are still in the message but hold no data; the context is
    // the one with content. A later synchronisation finds no route to repeat, so the count stays
    // at three.
    auto ended = sent(fl::UPDATE_NAV_ROUTE_DETAILS)[2];
    EXPECT_FALSE(ended->argumentForTag(fl::DIRECTIONS_ROUTE_DETAILS)->dataValue());
    EXPECT_FALSE(ended->argumentForTag(fl::DIRECTIONS_ROUTE_STATUS)->dataValue());
    EXPECT_TRUE(ended->argumentForTag(fl::DIRECTIONS_ROUTE_CONTEXT)->dataValue());
    server_->connectionNeedsStateSynchronization(*phone_);
    settle();
    EXPECT_EQ(sent(fl::UPDATE_NAV_ROUTE_DETAILS).size(), 3u);
}

TEST_F(NavigationTest, APreviewRouteGoesWithAStatusMadeFromItsDetails) {
    // No status is passed in, so the server has to build one: the 321 seconds of the details
    // become the remaining time, and the route identifier is copied.
    report([&] { server_->showPreviewRoute(details("P1", 321), text("ctx")); });
    ASSERT_EQ(sent(fl::UPDATE_NAV_ROUTE_DETAILS).size(), 1u);
    const auto &bytes =
        *sent(fl::UPDATE_NAV_ROUTE_DETAILS)[0]->argumentForTag(fl::DIRECTIONS_ROUTE_STATUS)->dataValue();
    auto preview = SKVCompanionRouteStatus::initWithData(platform::Data(bytes.begin(), bytes.end()));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->feedbackType, 8);
    EXPECT_EQ(preview->remainingTime, 321);
    EXPECT_EQ(preview->routeID, text("P1"));
    // Exact equality works because the test does not advance the clock between the preview and
    // this check.
    EXPECT_EQ(preview->timestamp, platform::Clock::now().secondsSinceReferenceDate);
    // Empty details still produce a message, but there is nothing to make a status from, so that
    // argument has no data.
    report([&] { server_->showPreviewRoute(platform::Data(), std::nullopt); });
    EXPECT_FALSE(
        sent(fl::UPDATE_NAV_ROUTE_DETAILS)[1]->argumentForTag(fl::DIRECTIONS_ROUTE_STATUS)->dataValue());
}

} // namespace
} // namespace flc_test
