// The messaging centre within one process: replies by message name, the answers that are none, the
// probe, and a silent server waited out on the virtual clock.
#include <Helmkit/messaging_center.h>
#include <Helmkit/shared_resources.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using Helmkit::MessagingCenter;
using platform::Value;

class MessagingCenterTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;

    // The handlers are registered before the server runs, so no message can arrive ahead of them.
    // The result is the shared centre of that name, which can also be used to send.
    std::shared_ptr<MessagingCenter> serve(const char *name) {
        auto centre = MessagingCenter::centerNamed(name);
        centre->registerForMessageName(
            "prepareNavigating", [](const std::string &message, const Value &info) {
                return Value::dictionary({{"navigationState", 0}, {"message", message}, {"userInfo", info}});
            });
        // An empty optional means no reply is sent, so the caller waits until its time-out.
        centre->registerForMessageName(
            "silent", [](const std::string &, const Value &) { return std::optional<Value>(); });
        // Sent without user info, the handler gets a null, and a dictionary holding a null cannot
        // be sent as a reply.
        centre->registerForMessageName("holdsANull", [](const std::string &, const Value &info) {
            return Value::dictionary({{"userInfo", info}});
        });
        centre->registerForMessageName("notADictionary",
                                       [](const std::string &, const Value &) { return Value("text"); });
        EXPECT_TRUE(centre->runServer().ok());
        return centre;
    }
};

TEST_F(MessagingCenterTest, RepliesByMessageNameAndNoneOtherwise) {
    auto client = MessagingCenter::centerNamed("test.helmkit.maps");
    EXPECT_FALSE(client->doesServerExist());
    // The clock is not moved in this test, so the missing server must be noticed without waiting
    // for the time-out.
    EXPECT_EQ(client->sendMessageAndReceiveReplyName("prepareNavigating"), std::nullopt); // no server
    auto server = serve("test.helmkit.maps");
    // Compares shared pointers, so both names must lead to the very same object.
    EXPECT_EQ(server, client); // one centre per name
    EXPECT_TRUE(client->doesServerExist());
    EXPECT_TRUE(server->runServer().ok()); // already served

    Value info = Value::dictionary({{"navigationURL", "maps:?daddr=1,2"}, {"originIsActiveCuffet", true}});
    EXPECT_EQ(
        client->sendMessageAndReceiveReplyName("prepareNavigating", info),
        Value::dictionary({{"navigationState", 0}, {"message", "prepareNavigating"}, {"userInfo", info}}));
    struct Case {
        const char *why;
        std::string message;
    } nones[] = {
        {"a message no handler takes", "dismissNavigationSafetyAlert"},
        {"a reply that is no dictionary", "notADictionary"},
        {"a reply that cannot be sent", "holdsANull"},
        {"no message name", ""},
        {"a name past the limit", std::string(Helmkit::kMaximumMessageNameLength + 1, 'm')},
    };
    // These calls also return without the clock moving: each is answered with none at once, unlike
    // the "silent" message.
    for (const auto &c : nones)
        EXPECT_EQ(client->sendMessageAndReceiveReplyName(c.message), std::nullopt) << c.why;
    EXPECT_TRUE(env_.log().contains("no handler for message dismissNavigationSafetyAlert"));

    // A null handler removes the registration, so a message that was answered above now gets none.
    server->registerForMessageName("prepareNavigating", nullptr);
    EXPECT_EQ(client->sendMessageAndReceiveReplyName("prepareNavigating"), std::nullopt);
    server->stopServer();
    EXPECT_FALSE(client->doesServerExist());
    EXPECT_EQ(client->sendMessageAndReceiveReplyName("notADictionary"), std::nullopt);
}

TEST_F(MessagingCenterTest, ASilentServerGivesNoneOnceTheCallersTimeOutHasPassed) {
    auto server = serve("test.helmkit.silent");
    struct Case {
        const char *why;
        std::optional<platform::Duration> timeout;
        platform::Duration expected;
    } cases[] = {
        {"the default", std::nullopt, platform::seconds(30)},
        {"the caller's own", platform::seconds(5), platform::seconds(5)},
    };
    for (const auto &c : cases) {
        const platform::MonotonicTime start = platform::Clock::monotonic();
        // Counted before the sending thread starts; taken later, the count might already include
        // its deadline and the loop below would never end.
        const size_t deadlines = platform::Clock::pendingDeadlines();
        // The call blocks until a reply or the time-out, so it needs its own thread while this one
        // moves the clock.
        auto answer = std::async(std::launch::async, [&] {
            return c.timeout ? server->sendMessageAndReceiveReplyName("silent", {}, *c.timeout)
                             : server->sendMessageAndReceiveReplyName("silent");
        });
        // The wait is on the clock once a deadline is pending.
        while (platform::Clock::pendingDeadlines() == deadlines)
            std::this_thread::yield();
        // Stops one second short, at 29 of 30 or 4 of 5 seconds. The zero wait below only polls,
        // and the answer must still be open.
        platform::Clock::advance(c.expected - platform::seconds(1));
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << c.why;
        platform::Clock::advance(platform::seconds(1));
        EXPECT_EQ(answer.get(), std::nullopt) << c.why;
        // Only the test moves the clock, so the wait ended at exactly the expected time.
        EXPECT_EQ(platform::Clock::monotonic() - start, c.expected) << c.why;
    }
}

// A plain TEST: the path is a constant and needs no device environment.
TEST(HelmkitSharedResources, IsTheMobileUsersFolder) {
    EXPECT_EQ(Helmkit::sharedResourcesDirectory(), "/var/mobile");
}

} // namespace
