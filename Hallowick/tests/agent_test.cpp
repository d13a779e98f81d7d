// The agent in one process: the flags through pushes, acknowledgements and clears, one notification
// per push after the write, what it asks of the push connection, and who may reach it.
#include "fixture.h"

#include <xpc/message.h>

#include <mutex>

using namespace hallowicktest;

namespace {

// Records, at each notification, the flags the defaults file holds at that moment.
class FileAtNotification {
public:
    FileAtNotification() {
        observer_ = xpc::distributed::addObserver(
            WQXCloudHistoryPushNotificationReceivedNotificationName, Queue::serial("file-at-notification"),
            [state = state_](const std::string &, const std::string &object, const Value &userInfo) {
                std::lock_guard lock(state->mutex);
                // The file is read inside the callback, which captures what a client would find on
                // disk at the moment it is notified.
                state->seen.push_back(flagsOnDisk());
                // Once a notification carries an object or user info this stays false, so one
                // check at the end covers them all.
                state->objectless = state->objectless && object.empty() && userInfo.size() == 0;
            });
    }
    ~FileAtNotification() { xpc::distributed::removeObserver(observer_); }
    // Returns a copy made under the lock, so the caller can walk it while further notifications
    // are recorded.
    std::vector<std::optional<PushNotificationFlags>> seen() const {
        std::lock_guard lock(state_->mutex);
        return state_->seen;
    }
    bool objectless() const {
        std::lock_guard lock(state_->mutex);
        return state_->objectless;
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::optional<PushNotificationFlags>> seen;
        bool objectless = true;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    uint64_t observer_ = 0;
};

} // namespace

// Walks one client through a table of steps and, after each, compares the flags the agent reports
// and the flags on disk with the expected pair. At the end it matches the notifications against
// the number of pushes.
TEST_F(AgentTest, FlagsFollowPushesAcknowledgementsAndClearsWithOneNotificationPerPushAfterItsWrite) {
    testing_push::PushReceivedWatcher watcher;
    FileAtNotification file;
    auto browser = client();
    // The count is taken as a baseline and compared at the end, so requests left unanswered
    // earlier do not matter.
    const uint64_t unanswered = xpc::unansweredRequestCount();
    enum class Step { Push, Acknowledge, Clear };
    struct Case {
        Step step;
        // The pair is unacknowledged, then acknowledged: a push while an acknowledgement is still
        // recorded gives true, true.
        PushNotificationFlags after;
    } steps[] = {
        {Step::Push, {true, false}},        {Step::Push, {true, false}},
        {Step::Acknowledge, {false, true}}, // two pushes, one acknowledgement
        {Step::Push, {true, true}},         // a third push
        {Step::Acknowledge, {false, true}}, {Step::Acknowledge, {false, true}}, // nothing pending: kept
        {Step::Clear, {false, false}},      {Step::Acknowledge, {false, false}},
        {Step::Clear, {false, false}},      {Step::Push, {true, false}},
    };
    EXPECT_EQ(get(*browser), (PushNotificationFlags{false, false})) << "before any push";
    size_t pushes = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        switch (steps[i].step) {
        case Step::Push:
            push(watcher);
            ++pushes;
            break;
        case Step::Acknowledge:
            ASSERT_TRUE(browser->acknowledgePendingPushNotifications().ok());
            break;
        case Step::Clear:
            ASSERT_TRUE(browser->clearAcknowledgedPushNotifications().ok());
            break;
        }
        // The read is answered from the agent's state queue, behind the blocks queued before it,
        // so it comes ahead of the look at the file.
        EXPECT_EQ(get(*browser), steps[i].after) << "after step " << i;
        EXPECT_EQ(flagsOnDisk(), steps[i].after) << "on disk after step " << i;
    }
    EXPECT_EQ(watcher.count(), pushes);
    // Each notification found the unacknowledged flag already in the file.
    auto seen = file.seen();
    // A mismatch in number ends the test here, because the loop below would pass over a missing
    // notification.
    ASSERT_EQ(seen.size(), pushes);
    for (const auto &flags : seen)
        EXPECT_TRUE(flags && flags->unacknowledged);
    EXPECT_TRUE(file.objectless());
    EXPECT_EQ(xpc::unansweredRequestCount(), unanswered);
    EXPECT_FALSE(env_.log().contains("reply never sent"));
}

// Holds the public token back first, to show that the agent asks for nothing without it, then
// delivers it and checks the topic and the single token request that follow.
TEST_F(AgentTest, ThePublicTokenEnablesExactlyTheAgentsTopicAndAsksOneTokenForIt) {
    EXPECT_EQ(WQXCloudHistoryPushAgent::_pushTopic(),
              "com.corvane.skelbra-container.com.corvane.mobileornith");
    auto daemon = standin(testing_push::PublicTokenTiming::Never);
    ASSERT_TRUE(daemon->flush());
    // An empty block run synchronously on the serial queue returns after the blocks queued before
    // it, so agent work already under way is finished before the checks.
    agent_->pushNotificationStateQueue()->sync([] {});
    EXPECT_TRUE(daemon->told().empty()) << "no public token: no topics, no token requests";
    EXPECT_TRUE(agent_->pushConnection()->enabledTopics().empty());

    ASSERT_TRUE(daemon->deliverPublicToken().ok());
    ASSERT_TRUE(daemon->waitForTokenRequests(1));
    EXPECT_EQ(daemon->enabledTopics(), std::vector<std::string>{WQXCloudHistoryPushAgent::_pushTopic()});
    EXPECT_EQ(daemon->tokenRequests(),
              (std::vector<testing_push::TokenRequest>{
                  {"production", WQXCloudHistoryPushAgent::_pushTopic(), std::nullopt}}));
    // The two messages are the topic list and the token request, in the order in which
    // connectionDidReceivePublicToken() makes its calls.
    ASSERT_EQ(daemon->told().size(), 2u);
    EXPECT_EQ(daemon->told()[0]["kind"].textOr(), "enabledTopics");

    // The per-topic token that answers the request is not used.
    ASSERT_TRUE(daemon->deliverToken(WQXCloudHistoryPushAgent::_pushTopic(), std::nullopt, Data{5}).ok());
    ASSERT_TRUE(daemon->flush());
    auto browser = client();
    EXPECT_EQ(get(*browser), (PushNotificationFlags{false, false}));
    // The count is still two, so the per-topic token led to no further request.
    EXPECT_EQ(daemon->told().size(), 2u);
}

TEST_F(AgentTest, AClientWithoutTheEntitlementIsRefusedAndLoggedAndChangesNothing) {
    testing_push::PushReceivedWatcher watcher;
    push(watcher);
    auto browser = client();
    // One push and one acknowledgement leave false, true. A stranger's clear that got through
    // would turn this into false, false, so the final read can tell the difference.
    ASSERT_TRUE(browser->acknowledgePendingPushNotifications().ok());
    // The entitlement has to be the boolean true: a missing one, false and a text are each
    // refused.
    struct Case {
        const char *name;
        std::optional<Value> entitlement;
    } cases[] = {{"absent", std::nullopt}, {"false", Value(false)}, {"the text YES", Value("YES")}};
    for (const auto &c : cases) {
        // Emptying the log for each case lets the count below be exactly one.
        env_.log().clear();
        auto stranger = client(c.entitlement);
        EXPECT_FALSE(stranger->clearAcknowledgedPushNotifications().ok()) << c.name;
        EXPECT_FALSE(stranger->getPushNotifications(seconds(10)).ok()) << c.name;
        // Both calls failed but there is one log line, because the refusal happens when the
        // connection is accepted and not per call. Client and agent share this process, hence its
        // own pid and executable.
        EXPECT_EQ(env_.log().count("refused a client: pid " + std::to_string(::getpid()) + " (" +
                                   xpc::PeerIdentity::current()->executable + ") lacks " +
                                   kClientEntitlement),
                  1u)
            << c.name;
    }
    EXPECT_EQ(get(*browser), (PushNotificationFlags{false, true}));
}

// Tries two ways past the topic and entitlement checks, a foreign topic from an accepted daemon
// and the right topic from daemons that are refused, and expects neither flags nor notifications
// to change.
TEST_F(AgentTest, AMessageOfAnotherTopicOrFromAPeerWithoutTheDaemonEntitlementNeverReachesTheAgent) {
    testing_push::PushReceivedWatcher watcher;
    auto &daemon = readyStandin();
    // This topic shares the agent's container prefix and differs after it, so a comparison of the
    // prefix alone would let it in. Delivering it succeeds; it is dropped on the receiving side.
    ASSERT_TRUE(daemon.deliverMessage("com.corvane.skelbra-container.com.corvane.other").ok());
    ASSERT_TRUE(daemon.flush());
    for (std::optional<Value> entitlement : {std::optional<Value>(), std::optional<Value>(Value(false))}) {
        // Refused at accept: the connection fails at once or at its first answer.
        auto impostor = connectStandin(testing_push::PublicTokenTiming::AtOnce, entitlement);
        // Connecting may already have failed, which is a refusal too; otherwise the flush has to
        // fail.
        if (impostor.ok()) {
            (void)(*impostor)->deliverMessage(WQXCloudHistoryPushAgent::_pushTopic());
            EXPECT_FALSE((*impostor)->flush());
        }
    }
    // Had a message got through, its block would be on this queue, so waiting here keeps the
    // checks below from running too early.
    agent_->pushNotificationStateQueue()->sync([] {});
    auto browser = client();
    EXPECT_EQ(get(*browser), (PushNotificationFlags{false, false}));
    EXPECT_EQ(watcher.count(), 0u);
    // The one dropped message is the foreign topic's. What the refused daemons sent is not
    // counted, as their connections were turned away before any message was looked at.
    EXPECT_EQ(agent_->pushConnection()->droppedMessageCount(), 1u);
    // One refusal for the missing entitlement and one for the false one.
    EXPECT_EQ(env_.log().count("refused a daemon on com.corvane.Hallowick.Push"), 2u);
}
