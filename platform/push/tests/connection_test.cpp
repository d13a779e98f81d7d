// The push connection with daemons in the same process: what reaches the delegate and on which
// queue, what is dropped, who may deliver, and what the daemons are told.
#include "fixture.h"

using namespace pushtest;

namespace {

// Drives a connection through in-process daemons and compares the delegate's recorded calls, the
// drop count, the log and what each daemon was told. Work crosses several queues, so the tests
// wait for a number of told values or settle the delegate queue before they check. The helpers for
// connecting and delivering come from the fixture, which also supplies the connection and its
// delegate.
Value messageOf(const std::string &topic, Value payload = Value::dictionary()) {
    return Value::dictionary({{"kind", "message"}, {"topic", topic}, {"payload", std::move(payload)}});
}

} // namespace

// Sends six deliveries, of which three reach the delegate and three are dropped, and checks both
// sides.
TEST_F(PushTest, DeliveriesOfAnEntitledDaemonReachTheDelegateAndOnlyEnabledTopicsPass) {
    Recorded told;
    auto daemon = connectDaemon(Value(true), told);
    deliver(daemon, Value::dictionary({{"kind", "publicToken"}, {"token", bytes({9, 9})}}));
    // Nothing is enabled yet: a message is dropped.
    deliver(daemon, messageOf("com.corvane.a"));
    connection_->setEnabledTopics({"com.corvane.a"});
    ASSERT_TRUE(told.waitFor(1)); // the enabled topics reached the daemon before it sends again
    deliver(daemon, messageOf("com.corvane.a", Value::dictionary({{"n", 1}})));
    deliver(daemon, messageOf("com.corvane.b"));
    deliver(daemon,
            Value::dictionary({{"kind", "token"}, {"token", bytes({7})}, {"topic", "com.corvane.a"}}));
    // The topic is a number, so this fails in decoding and not at the enabled-topics check.
    deliver(daemon, Value::dictionary({{"kind", "message"}, {"topic", 5}}));
    // Delegate calls are queued asynchronously, so the recorded ones are read after this.
    settleDelegate();

    auto calls = delegate_->calls.values();
    // The public token, the message of the enabled topic and the topic token, in the order they
    // were delivered.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], Value::dictionary({{"call", "publicToken"}, {"token", bytes({9, 9})}}));
    EXPECT_EQ(calls[1], Value::dictionary({{"call", "message"},
                                           {"topic", "com.corvane.a"},
                                           {"payload", Value::dictionary({{"n", 1}})}}));
    EXPECT_EQ(calls[2],
              Value::dictionary({{"call", "token"}, {"token", bytes({7})}, {"topic", "com.corvane.a"}}));
    // One message before anything was enabled, one of topic b, and one whose topic is not text.
    EXPECT_EQ(connection_->droppedMessageCount(), 3u);
    EXPECT_EQ(connection_->publicToken(), bytes({9, 9}));
    EXPECT_TRUE(
        env_.log().contains("dropped on com.corvane.test.Push: a message of topic \"com.corvane.b\""));
    EXPECT_TRUE(
        env_.log().contains("dropped on com.corvane.test.Push: a message needs a non-empty \"topic\""));
}

// Tries entitlement values that are close to true but not boolean true; each must be refused.
TEST_F(PushTest, APeerWithoutTheDaemonEntitlementIsRefusedAtAcceptAndLogged) {
    // Enabling the topic first means the message below would pass the topic check, so the refusal
    // is what keeps it from the delegate.
    connection_->setEnabledTopics({"com.corvane.a"});
    struct Case {
        const char *name;
        std::optional<Value> entitlement;
    } cases[] = {
        {"absent", std::nullopt}, {"false", Value(false)}, {"the text YES", Value("YES")}, {"1", Value(1)}};
    for (const auto &c : cases) {
        // Cleared for each case, so the count of one below belongs to this peer.
        env_.log().clear();
        Recorded told;
        auto peer = connectDaemon(c.entitlement, told);
        (void)peer->send(xpc::Message(messageOf("com.corvane.a")));
        ASSERT_TRUE(told.waitFor(1)) << c.name;
        // The first thing the refused peer hears is the error; no topics were sent to it although
        // a list is set.
        EXPECT_EQ(told.values()[0],
                  Value::dictionary({{"error", xpc::errorDescription(xpc::ConnectionError::Invalid)}}))
            << c.name;
        // The daemon lives in the test's own process, hence getpid().
        EXPECT_EQ(env_.log().count("refused a daemon on com.corvane.test.Push: pid " +
                                   std::to_string(::getpid()) + " ("),
                  1u)
            << c.name;
    }
    settleDelegate();
    EXPECT_TRUE(delegate_->calls.values().empty());
    EXPECT_EQ(connection_->daemonCount(), 0u);
}

// Covers a request made with no daemon, one made with a daemon connected, and a daemon that joins
// afterwards.
TEST_F(PushTest, TopicsAndTokenRequestsReachEveryDaemonConnectedNowOrLater) {
    // Asked for before any daemon is there: owed to the first one.
    connection_->requestTokenForTopic("com.corvane.early", std::nullopt);
    connection_->setEnabledTopics({"com.corvane.a", "com.corvane.b"});
    Recorded first;
    connectDaemon(Value(true), first);
    // Two values: the topics and the owed early request.
    ASSERT_TRUE(first.waitFor(2));
    connection_->requestTokenForTopic("com.corvane.a", std::string("id-1"));
    // Waiting for the third value makes sure the id-1 request was sent before the second daemon
    // connects.
    ASSERT_TRUE(first.waitFor(3));
    Recorded second;
    connectDaemon(Value(true), second);
    ASSERT_TRUE(second.waitFor(1));

    const Value topics = Value::dictionary({{"kind", "enabledTopics"},
                                            {"environment", "production"},
                                            {"topics", Value::array({"com.corvane.a", "com.corvane.b"})}});
    // The topics come first although the early request was made before them, because accepting
    // sends the list ahead of what is owed.
    EXPECT_EQ(first.values(), (std::vector<Value>{topics,
                                                  Value::dictionary({{"kind", "tokenRequest"},
                                                                     {"environment", "production"},
                                                                     {"topic", "com.corvane.early"}}),
                                                  Value::dictionary({{"kind", "tokenRequest"},
                                                                     {"environment", "production"},
                                                                     {"topic", "com.corvane.a"},
                                                                     {"identifier", "id-1"}})}));
    // The later daemon learns the topics; requests already made went to the first one.
    EXPECT_EQ(second.values(), std::vector<Value>{topics});
    EXPECT_EQ(connection_->daemonCount(), 2u);
    EXPECT_EQ(connection_->enabledTopics(), (std::vector<std::string>{"com.corvane.a", "com.corvane.b"}));
}

// The fixture's connection already listens on kPort, so creating another one there must fail with
// the name in use.
TEST_F(PushTest, ASecondConnectionOnThePortFailsAndAGoneDelegateGetsNothing) {
    auto again = push::Connection::create(push::kEnvironmentProduction, kPort, delegateQueue_);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code(), xpc::kXPCErrorNameInUse);

    // The connection holds its delegate weakly, so giving up this reference does not stop
    // deliveries from being taken in.
    delegate_.reset();
    Recorded told;
    auto daemon = connectDaemon(Value(true), told);
    deliver(daemon, Value::dictionary({{"kind", "publicToken"}, {"token", bytes({1})}}));
    settleDelegate();
    // The token is stored before the delegate is looked up, so it can be read even with no
    // delegate left.
    EXPECT_EQ(connection_->publicToken(), bytes({1}));
}
