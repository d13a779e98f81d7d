// The daemon's core in the test's process: control requests need the entitlement, requests are
// bounded, alerts end by answer, cancel, time-out or the lock, and a client's end takes its alerts.
#include <gantreyd/client.h>
#include <gantreyd/protocol.h>
#include <gantreyd/testing.h>

#include <Dormath/device_control.h>

#include <xpc/connection.h>

#include <foundation/clock.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <thread>

using namespace gantreyd;
using platform::Value;

namespace {

// The daemon runs inside the test, and requests reach it through the shared client just as a
// program's would. call() sends one and waits for the reply, while resultOf() and createAlert()
// pick out the parts tests check most. A wait for an alert blocks until the alert ends, so it goes
// to a thread of its own unless the alert has already ended.
class ServerTest : public ::testing::Test {
protected:
    // Declared before the daemon, so the environment is there when the daemon starts and is
    // destroyed after it.
    testing_support::DeviceEnvironment env_;
    testkit::InProcessGantreyd daemon_;

    // A missing reply is recorded as a failure but does not stop the test; the empty value
    // returned instead then fails the checks made on it.
    Value call(const Request &request) {
        auto reply = Client::shared().call(request);
        EXPECT_TRUE(reply) << requestName(request);
        return reply.value_or(Value());
    }
    // A reply without an integer result gives -1, which is neither success (0) nor one of the
    // errno codes tests expect.
    int64_t resultOf(const Request &request) { return call(request)[key::kResult].asInt64().value_or(-1); }
    // Returns 0 when the reply has no alert number, which callers can test for as a failure.
    uint64_t createAlert(Value dictionary = Value::dictionary({{"AlertHeader", "H"}}), double timeout = 0) {
        Value reply = call(CreateAlertRequest{std::move(dictionary), 0, timeout});
        EXPECT_EQ(reply[key::kResult].asInt64(), 0) << reply.description();
        return reply[key::kAlert].asUInt64().value_or(0);
    }
    // Waits for the alert on another thread, as a waiting client does.
    std::thread waitFor(uint64_t alert, Value *answer) {
        // The thread writes through `answer`, so the pointed-to value must outlive it and may be
        // read only after the join.
        return std::thread([alert, answer] {
            *answer = Client::shared().call(WaitForAlertRequest{alert}).value_or(Value());
        });
    }
};

TEST_F(ServerTest, ControlRequestsNeedTheEntitlement) {
    daemon_.connectAs(testkit::InProcessGantreyd::self(false));
    // Creating an alert needs no entitlement. Having a real one up means the forged answer below
    // is refused for want of the entitlement, not because its alert is unknown.
    const uint64_t alert = createAlert();
    const Request forged[] = {
        AnnounceRequest{static_cast<int64_t>(::getpid()), kStateForeground, "com.corvane.forged", 0},
        AnswerAlertRequest{alert, kResponseDefault, {}},
        ListAlertsRequest{},
        DenyRequest{DenyRequest::Kind::Launch, "com.a", true},
        StatusRequest{},
    };
    for (const auto &request : forged) {
        SCOPED_TRACE(requestName(request));
        EXPECT_EQ(resultOf(request), EPERM);
    }
    EXPECT_TRUE(env_.log().contains("lacks com.corvane.gantreyd.control"));

    // Connecting anew ends the earlier client, and its alert goes with it. The refusal count
    // belongs to the daemon and survives the change, so it still shows the five requests above.
    daemon_.connectAs(testkit::InProcessGantreyd::self(true));
    Value status = call(StatusRequest{});
    EXPECT_EQ(status[key::kCounts]["refusedRequests"].asInt64(), 5);
    EXPECT_EQ(call(ListAlertsRequest{})[key::kAlerts].size(), 0u) << "the alert went with its client";
}

TEST_F(ServerTest, AMalformedRequestIsAnsweredAndLoggedNotActedOn) {
    // A raw connection is used because the request types offer no way to put a text where the
    // dictionary belongs.
    auto connection = platform::xpc::Connection::create(kServiceName);
    connection->setEventHandler([](const platform::xpc::Event &) {});
    connection->resume();
    auto reply = connection->sendWithReplySync(platform::xpc::Message(
        Value::dictionary({{key::kRequest, request::kCreateAlert}, {key::kDictionary, "not a dictionary"}})));
    ASSERT_TRUE(reply.message());
    EXPECT_EQ(reply.message()->value()[key::kResult].asInt64(), EINVAL);
    EXPECT_TRUE(env_.log().contains("dropping a request"));
    // Shows that the refused request left no alert behind.
    EXPECT_EQ(call(ListAlertsRequest{})[key::kAlerts].size(), 0u);
    connection->cancel();
}

TEST_F(ServerTest, AlertsEndAnsweredCancelledOrByTheirTimeOut) {
    const uint64_t answered =
        createAlert(Value::dictionary({{"AlertHeader", "H"}, {"TextFieldTitles", Value::array({"Name"})}}));
    const uint64_t cancelled = createAlert();
    const uint64_t timed = createAlert(Value::dictionary(), 5);
    EXPECT_EQ(call(ListAlertsRequest{})[key::kAlerts].size(), 3u);

    Value first, second, third;
    // Each wait blocks until its alert ends, hence three threads. It does not matter whether a
    // wait or the matching answer reaches the daemon first, since an ended alert still answers a
    // late wait.
    std::thread a = waitFor(answered, &first), b = waitFor(cancelled, &second), c = waitFor(timed, &third);
    EXPECT_EQ(resultOf(AnswerAlertRequest{answered, kResponseAlternate, {"Ada"}}), 0);
    EXPECT_EQ(resultOf(CancelAlertRequest{cancelled}), 0);
    a.join();
    b.join();
    // Moves the virtual clock by exactly the third alert's time-out, so no real time is spent. The
    // other two have been joined by now, which shows they ended without the clock's help.
    platform::Clock::advance(platform::seconds(5));
    c.join();
    EXPECT_EQ(first[key::kResponse].asUInt64(), kResponseAlternate);
    EXPECT_EQ(first[key::kFields], Value::array({"Ada"}));
    EXPECT_EQ(second[key::kResponse].asUInt64(), kResponseCancel);
    // To the waiting client a time-out looks the same as a cancel.
    EXPECT_EQ(third[key::kResponse].asUInt64(), kResponseCancel);

    // An ended alert answers a late wait at once; it cannot be answered or cancelled again.
    EXPECT_EQ(call(WaitForAlertRequest{answered})[key::kResponse].asUInt64(), kResponseAlternate);
    // An ended alert and a number never given out are both refused with ENOENT, while waiting on
    // the ended one still works.
    EXPECT_EQ(resultOf(AnswerAlertRequest{answered, kResponseDefault, {}}), ENOENT);
    EXPECT_EQ(resultOf(CancelAlertRequest{cancelled}), ENOENT);
    EXPECT_EQ(resultOf(AnswerAlertRequest{answered + 100, kResponseDefault, {}}), ENOENT);
    EXPECT_EQ(call(ListAlertsRequest{})[key::kAlerts].size(), 0u);
}

TEST_F(ServerTest, AClientHasAtMostSixtyFourAlertsUp) {
    // Fills the client's allowance exactly, so the next request is the first one over it. The
    // numbers are not kept: the cancel below relies on a new daemon giving its first alert the
    // number 1.
    for (size_t i = 0; i < kMaximumAlertsPerClient; ++i)
        ASSERT_NE(createAlert(), 0u);
    Value refused = call(CreateAlertRequest{Value::dictionary(), 0, 0});
    EXPECT_EQ(refused[key::kResult].asInt64(), EMFILE);
    // One taken down makes room for one more.
    EXPECT_EQ(resultOf(CancelAlertRequest{1}), 0);
    EXPECT_NE(createAlert(), 0u);
}

// Three alerts separate the two options. The plain one goes at the lock, the one that only
// declines dismissal on lock goes at the unlock, and the one that declines both is left at the
// end.
TEST_F(ServerTest, TheLockDismissesAlertsThatDoNotAskToStay) {
    const uint64_t plain = createAlert();
    const uint64_t staying =
        createAlert(Value::dictionary({{kDismissOnLockOption, false}, {kDontDismissOnUnlockOption, true}}));
    const uint64_t lockOnly = createAlert(Value::dictionary({{kDismissOnLockOption, false}}));
    ASSERT_TRUE(Dormath::control::lock().ok());
    // Lets the daemon act on the lock change before the test looks. The wait below runs on the
    // test's own thread and returns at once only because the alert has already ended.
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(call(WaitForAlertRequest{plain})[key::kResponse].asUInt64(), kResponseCancel);
    ASSERT_TRUE(Dormath::control::unlock().ok());
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(call(WaitForAlertRequest{lockOnly})[key::kResponse].asUInt64(), kResponseCancel);
    Value up = call(ListAlertsRequest{})[key::kAlerts];
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up.at(0)[key::kAlert].asUInt64(), staying);
}

} // namespace
