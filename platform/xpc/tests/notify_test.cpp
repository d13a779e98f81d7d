// System-wide and distributed notifications: in this process without a broker, and between
// processes through the broker; event streams matched on them.
#include "device_root.h"
#include "inbox.h"

#include <xpc/event_stream.h>
#include <xpc/notification_broker.h>
#include <xpc/notify.h>

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::xpc;
using xpctest::Inbox;

namespace {

// Fires as events, so the test can wait for them.
notify::Handler into(const Inbox &inbox) {
    // The lambda holds its own copy of `inbox` while the test waits on the original, which works
    // because copies of an Inbox share what was pushed. The token travels along, so a test can
    // check which registration fired.
    return [inbox](int token) { inbox.push(Event::message(Message().setInt64("token", token))); };
}

class NotifyTest : public xpctest::DeviceRootTest {};

} // namespace

TEST_F(NotifyTest, InProcessRegistryPostsStatesAndCancels) {
    Inbox fired;
    int token = 0;
    ASSERT_EQ(notify::registerDispatch("test.local.state", &token, Queue::serial("n"), into(fired)),
              notify::NOTIFY_STATUS_OK);
    EXPECT_TRUE(notify::isValidToken(token));
    // All 64 bits are set, so a state cut to 32 bits on the way would come back as another number,
    // 0xFFFFFFFF.
    ASSERT_EQ(notify::setState(token, 0xFFFFFFFFFFFFFFFFull), notify::NOTIFY_STATUS_OK);
    uint64_t value = 0;
    ASSERT_EQ(notify::getState(token, &value), notify::NOTIFY_STATUS_OK);
    EXPECT_EQ(value, 0xFFFFFFFFFFFFFFFFull);
    ASSERT_EQ(notify::post("test.local.state"), notify::NOTIFY_STATUS_OK);
    ASSERT_TRUE(fired.waitFor(1));
    EXPECT_EQ(fired.at(0).message()->int64("token"), token);

    EXPECT_EQ(notify::cancel(token), notify::NOTIFY_STATUS_OK);
    // Cancelling is final: a second cancel and getState both refuse the token with the same status
    // instead of succeeding quietly.
    EXPECT_EQ(notify::cancel(token), notify::NOTIFY_STATUS_INVALID_TOKEN);
    EXPECT_EQ(notify::getState(token, &value), notify::NOTIFY_STATUS_INVALID_TOKEN);
    EXPECT_EQ(notify::registerDispatch("", &token, nullptr, into(fired)), notify::NOTIFY_STATUS_INVALID_NAME);
    // This switch belongs to the process, not to `token` or the fixture. The check under it is an
    // EXPECT, so a failure still runs on to the line that switches it back; left on, it would make
    // later registrations fail.
    notify::setRegistrationsFail(true);
    EXPECT_EQ(notify::registerDispatch("test.local.fail", &token, nullptr, into(fired)),
              notify::NOTIFY_STATUS_FAILED);
    notify::setRegistrationsFail(false);
}

TEST_F(NotifyTest, StateAndPostsCrossProcessesThroughTheBroker) {
    auto broker = NotificationBroker::start();
    ASSERT_TRUE(broker.ok()) << broker.error().description();
    Inbox fired;
    int token = 0;
    ASSERT_EQ(notify::registerDispatch("com.corvane.test.cross", &token, Queue::serial("n"), into(fired)),
              notify::NOTIFY_STATUS_OK);
    pid_t child = spawn({program("xpc-echo-service"), "--notify", "com.corvane.test.cross", "42"});
    EXPECT_EQ(WEXITSTATUS(reap(child)), 0);
    // The child's post returned only after it reached us.
    ASSERT_TRUE(fired.waitFor(1));
    // This process never sets the state, so the 42 can only be the child's argument, carried here
    // by the broker.
    uint64_t value = 0;
    ASSERT_EQ(notify::getState(token, &value), notify::NOTIFY_STATUS_OK);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(notify::cancel(token), notify::NOTIFY_STATUS_OK);
}

TEST_F(NotifyTest, DistributedNotificationReachesAnotherProcessAndItsStream) {
    auto broker = NotificationBroker::start();
    ASSERT_TRUE(broker.ok());
    Inbox seen;
    uint64_t id = distributed::addObserver(
        "com.corvane.test.dist", Queue::serial("d"),
        [seen](const std::string &name, const std::string &object, const Value &info) {
            seen.push(Event::message(
                Message(Value::dictionary({{"name", name}, {"object", object}, {"info", info}}))));
        });
    Inbox streamed;
    EventStreams::setHandler(kDistributedMatchingStream, Queue::serial("s"),
                             [streamed](const Message &event) { streamed.push(Event::message(event)); });
    ASSERT_TRUE(EventStreams::addEvent(kDistributedMatchingStream, "Matched",
                                       Value::dictionary({{"Notification", "com.corvane.test.dist"}})));
    pid_t child = spawn({program("xpc-echo-service"), "--distributed", "com.corvane.test.dist", "payload"});
    EXPECT_EQ(WEXITSTATUS(reap(child)), 0);
    ASSERT_TRUE(seen.waitFor(1));
    // A named copy, because `m` refers into it and must stay valid through the checks below.
    Event first = seen.at(0);
    const Message &m = *first.message();
    EXPECT_EQ(*m.string("name"), "com.corvane.test.dist");
    EXPECT_EQ(*m.string("object"), "payload");
    EXPECT_EQ(m.value()["info"]["from"], Value("echo"));
    // The observer and the stream handler have queues of their own, with no order between them, so
    // each inbox gets its own wait.
    ASSERT_TRUE(streamed.waitFor(1));
    EXPECT_EQ(*streamed.at(0).message()->string(XPC_EVENT_KEY_NAME), "Matched");
    EXPECT_EQ(*streamed.at(0).message()->string("Notification"), "com.corvane.test.dist");
    // Events and stream handlers are registered for the process, not for this test, so they are
    // taken back here; the null handler also replaces the lambda that holds `streamed`.
    EventStreams::removeEvent(kDistributedMatchingStream, "Matched");
    EventStreams::setHandler(kDistributedMatchingStream, nullptr, nullptr);
    distributed::removeObserver(id);
    EXPECT_FALSE(EventStreams::addEvent("com.corvane.unknown.matching", "x",
                                        Value::dictionary({{"Notification", "n"}})));
}
