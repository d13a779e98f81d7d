// The push daemon stand-in against a real push connection in the same process: when the public
// token goes, what reaches the connection, what the stand-in records of what it is told, and the
// token going first again after the connection was interrupted.
#include <testing/push/standin.h>

#include <push/connection.h>

#include <xpc/in_process.h>

#include <foundation/json.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace platform;
using namespace testing_push;

namespace {

constexpr const char *kPort = "com.corvane.test.standin";

// Counts what reaches the connection's delegate.
struct Counting : push::ConnectionDelegate {
    // The connection calls its delegate on the delegate queue while the test reads from its own
    // thread, so both callbacks append under the mutex. Whoever reads tokens or topics must hold
    // it too.
    void connectionDidReceivePublicToken(push::Connection &, const Data &token) override {
        std::lock_guard lock(mutex);
        tokens.push_back(token);
    }
    void connectionDidReceiveIncomingMessage(push::Connection &, const push::IncomingMessage &m) override {
        std::lock_guard lock(mutex);
        topics.push_back(m.topic);
    }
    std::mutex mutex;
    std::vector<Data> tokens;
    std::vector<std::string> topics;
};

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        xpc::InProcess::enable();
        // Both ends run in this process, so the identity a peer sees is the test's own. The daemon
        // entitlement is put in place of its current entitlements before the connection is
        // created.
        xpc::PeerIdentity daemon = *xpc::PeerIdentity::current();
        daemon.entitlements = Value::dictionary({{kPushDaemonEntitlement, true}});
        xpc::InProcess::setPeerIdentity(daemon);
        auto connection = push::Connection::create(push::kEnvironmentDevelopment, kPort, delegateQueue_);
        ASSERT_TRUE(connection.ok());
        connection_ = std::move(connection).value();
        connection_->setDelegate(delegate_);
    }
    void TearDown() override {
        connection_.reset();
        xpc::InProcess::disable();
    }
    std::unique_ptr<PushStandin> connect(PublicTokenTiming timing) {
        PushStandin::Options options;
        options.port = kPort;
        options.publicToken = timing;
        options.tokenDelay = seconds(5);
        auto standin = PushStandin::connect(options);
        // ASSERT macros need a function returning void, so a failed connect is noted with EXPECT
        // and comes back as null.
        EXPECT_TRUE(standin.ok());
        return standin.ok() ? std::move(standin).value() : nullptr;
    }
    std::vector<Data> tokens() {
        delegateQueue_->sync([] {});
        std::lock_guard lock(delegate_->mutex);
        return delegate_->tokens;
    }

    // Declared first, so it is built before the other members and destroyed after them.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    QueueRef delegateQueue_ = Queue::serial("standin.delegate");
    std::shared_ptr<Counting> delegate_ = std::make_shared<Counting>();
    push::ConnectionRef connection_;
};

} // namespace

TEST_F(StandinTest, ThePublicTokenGoesAtOnceLaterOnTheClockOrNever) {
    {
        auto standin = connect(PublicTokenTiming::AtOnce);
        ASSERT_TRUE(standin->flush());
        EXPECT_EQ(tokens(), std::vector<Data>{PushStandin::defaultToken()});
    }
    {
        auto standin = connect(PublicTokenTiming::Later);
        ASSERT_TRUE(standin->flush());
        EXPECT_EQ(tokens().size(), 1u);
        Clock::advance(seconds(5));
        ASSERT_TRUE(standin->flush());
        EXPECT_EQ(tokens().size(), 2u);
    }
    {
        auto standin = connect(PublicTokenTiming::Never);
        Clock::advance(seconds(60));
        ASSERT_TRUE(standin->flush());
        EXPECT_EQ(tokens().size(), 2u);
    }
}

TEST_F(StandinTest, WhatTheConnectionTellsIsRecordedHereAndAsJSONLines) {
    auto standin = connect(PublicTokenTiming::AtOnce);
    connection_->setEnabledTopics({"com.corvane.a"});
    connection_->requestTokenForTopic("com.corvane.a", std::nullopt);
    connection_->requestTokenForTopic("com.corvane.a", std::string("id"));
    ASSERT_TRUE(standin->waitForEnabledTopics());
    ASSERT_TRUE(standin->waitForTokenRequests(2));
    EXPECT_EQ(standin->enabledTopics(), std::vector<std::string>{"com.corvane.a"});
    EXPECT_EQ(standin->tokenRequests(),
              (std::vector<TokenRequest>{{"development", "com.corvane.a", std::nullopt},
                                         {"development", "com.corvane.a", std::string("id")}}));

    std::string lines = env_.root().readFile(std::string(kRecordFolder) + "/" + kPort + ".jsonl");
    std::vector<Value> recorded;
    // Each pass takes the text up to the next newline: for "a\nb\n" it reads from 0 to 1, then
    // from 2 to 3, and stops at 4. Text after the last newline is left out, so an unfinished line
    // fails the count below.
    for (size_t from = 0, to; (to = lines.find('\n', from)) != std::string::npos; from = to + 1)
        recorded.push_back(*json::read(lines.substr(from, to - from)));
    EXPECT_EQ(recorded, standin->told());
    // One topics record and two token requests make 3; the assert also keeps recorded[0] in range.
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0]["kind"].textOr(), "enabledTopics");
}

TEST_F(StandinTest, BurstsFromSeveralThreadsAllArriveAndAnInterruptionSendsTheTokenFirstAgain) {
    auto standin = connect(PublicTokenTiming::AtOnce);
    connection_->setEnabledTopics({"com.corvane.a"});
    ASSERT_TRUE(standin->waitForEnabledTopics());
    EXPECT_EQ(standin->deliverBurst("com.corvane.a", 200, 8), 200u);
    ASSERT_TRUE(standin->flush());
    delegateQueue_->sync([] {});
    {
        std::lock_guard lock(delegate_->mutex);
        EXPECT_EQ(delegate_->topics.size(), 200u);
    }

    // The serving end goes away mid-call: the stand-in forgets the topics, and its next delivery
    // reconnects with the token ahead of it.
    xpc::InProcess::setFault(kPort, xpc::InProcess::Fault::DropMidCall);
    auto dropped = connect(PublicTokenTiming::AtOnce);
    ASSERT_TRUE(dropped->waitForEnabledTopics());
    // The fault cuts this round trip, so false is the expected result. It is cleared before the
    // delivery below, which has to reconnect.
    EXPECT_FALSE(dropped->flush());
    xpc::InProcess::setFault(kPort, xpc::InProcess::Fault::None);
    ASSERT_TRUE(dropped->waitForInterruptions(1));
    EXPECT_FALSE(dropped->enabledTopics());
    ASSERT_TRUE(dropped->deliverMessage("com.corvane.a").ok());
    ASSERT_TRUE(dropped->waitForEnabledTopics()); // the connection tells a new daemon its topics
    ASSERT_TRUE(dropped->flush());
    EXPECT_EQ(tokens().size(), 3u);
}
