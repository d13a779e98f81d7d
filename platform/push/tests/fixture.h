// The push connection's fixture: a connection on an in-process port, a delegate that records what
// reaches it, and daemons connected with chosen entitlements whose incoming messages are kept.
#pragma once

#include <push/connection.h>

#include <xpc/connection.h>
#include <xpc/frame.h>
#include <xpc/in_process.h>

#include <foundation/clock.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pushtest {

using namespace platform;

// Values kept from any thread; a test waits for them on the clock. Copies share what they keep, so
// a handler holding one may run after the test is done.
class Recorded {
public:
    void push(Value v) const {
        std::lock_guard lock(state_->mutex);
        state_->values.push_back(std::move(v));
        state_->changed.notifyAll();
    }
    // Waits until at least `count` values are kept; false after ten seconds without them.
    bool waitFor(size_t count) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.waitFor(lock, seconds(10), [&] { return state_->values.size() >= count; });
    }
    std::vector<Value> values() const {
        std::lock_guard lock(state_->mutex);
        return state_->values;
    }

private:
    struct State {
        std::mutex mutex;
        ClockCondition changed;
        std::vector<Value> values;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Every delegate call as a dictionary {"call", ...}, with the queue it ran on checked.
class RecordingDelegate : public push::ConnectionDelegate {
public:
    explicit RecordingDelegate(QueueRef queue) : queue_(std::move(queue)) {}
    void connectionDidReceivePublicToken(push::Connection &, const Data &token) override {
        note(Value::dictionary({{"call", "publicToken"}, {"token", token}}));
    }
    void connectionDidReceiveToken(push::Connection &, const Data &token, const std::string &topic,
                                   const std::optional<std::string> &identifier) override {
        Value call = Value::dictionary({{"call", "token"}, {"token", token}, {"topic", topic}});
        if (identifier)
            call.set("identifier", *identifier);
        note(std::move(call));
    }
    void connectionDidReceiveIncomingMessage(push::Connection &, const push::IncomingMessage &m) override {
        note(Value::dictionary({{"call", "message"}, {"topic", m.topic}, {"payload", m.userInfo}}));
    }
    Recorded calls;

private:
    void note(Value call) {
        EXPECT_EQ(Queue::current(), queue_) << "a delegate call off the delegate queue";
        calls.push(std::move(call));
    }
    QueueRef queue_;
};

class PushTest : public ::testing::Test {
protected:
    static constexpr const char *kPort = "com.corvane.test.Push";

    void SetUp() override {
        xpc::InProcess::enable();
        auto connection = push::Connection::create(push::kEnvironmentProduction, kPort, delegateQueue_);
        ASSERT_TRUE(connection.ok());
        connection_ = std::move(connection).value();
        connection_->setDelegate(delegate_);
    }
    void TearDown() override {
        for (auto &daemon : daemons_)
            daemon->cancel();
        daemons_.clear();
        connection_.reset();
        xpc::InProcess::disable();
    }

    // A daemon whose identity holds `entitlement` (none: no entry) for the daemon entitlement; what
    // the connection sends it goes into `received`.
    xpc::ConnectionRef connectDaemon(std::optional<Value> entitlement, const Recorded &received) {
        xpc::PeerIdentity identity = *xpc::PeerIdentity::current();
        identity.entitlements = Value::dictionary();
        if (entitlement)
            identity.entitlements.set(push::kPushDaemonEntitlement, *entitlement);
        xpc::InProcess::setPeerIdentity(identity);
        auto daemon = xpc::Connection::create(kPort);
        daemon->setEventHandler([received](const xpc::Event &event) {
            if (event.message())
                received.push(event.message()->value());
            else if (event.error())
                received.push(Value::dictionary({{"error", xpc::errorDescription(*event.error())}}));
        });
        daemon->resume(); // accepted now, with the identity just set
        daemons_.push_back(daemon);
        return daemon;
    }
    // Sends and waits until the connection has taken in everything the daemon sent before.
    static void deliver(const xpc::ConnectionRef &daemon, const Value &delivery) {
        ASSERT_TRUE(daemon->send(xpc::Message(delivery)).ok());
        auto flushed =
            daemon->sendWithReplySync(xpc::Message(Value::dictionary({{"kind", "flush"}})), seconds(10));
        ASSERT_TRUE(flushed.message()) << "no flush reply";
    }
    // Lets the delegate queue finish what was queued so far.
    void settleDelegate() {
        delegateQueue_->sync([] {});
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
    QueueRef delegateQueue_ = Queue::serial("push.delegate");
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>(delegateQueue_);
    push::ConnectionRef connection_;
    std::vector<xpc::ConnectionRef> daemons_;
};

inline Data bytes(std::initializer_list<uint8_t> b) { return Data(b); }

} // namespace pushtest
