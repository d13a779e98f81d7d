// What only the engine pair offers, and key rolls on it: every send recorded with its priority and
// options, a file handed over at a path of the test's choosing, a wrong key refused, rolls held,
// failed and completed.
#include "harness.h"

#include <Tellis/key_rolling.h>

#include <foundation/notification_center.h>

#include <testing/notification_recorder.h>

using namespace tellis_test;
using namespace platform;
using Side_ = tellis::testing::Pair::Side;

namespace {

// Runs cases on an engine pair inside the test process, using the pair's own controls as well as
// the shared Harness calls. The fixture opens a recording service on both sides and listens for
// the key-rolling notification from the start of the test. Cases act through pair(), let the
// queues run dry, then compare recorded sends, delegate calls, keys or the number of completed
// rolls. That number is a running total for the test, so a roll that announces nothing leaves it
// where it was.
class PairTest : public ::testing::Test {
protected:
    void SetUp() override {
        phone_ = h_.open(Side::Phone);
        wrist_ = h_.open(Side::Wrist);
    }
    tellis::testing::Pair &pair() { return h_.pair(); }
    // The queues are drained first, so a notification still waiting on one is counted.
    size_t rollsCompleted() {
        Queue::runUntilIdle();
        return completed_.count(tellis::TellisKeyRollingCompleteNotification);
    }

    // Declared first, so the harness and its device environment are built before the services and
    // the notification recorder, and destroyed after them.
    PairHarness h_;
    Harness::Opened phone_;
    Harness::Opened wrist_;
    testing_support::NotificationRecorder completed_{
        NotificationCenter::defaultCenter(), std::string(tellis::TellisKeyRollingCompleteNotification)};
};

} // namespace

TEST_F(PairTest, EverySendIsRecordedWithItsPriorityAndOptions) {
    std::string first = Harness::sendMessage(phone_, Value::dictionary(), 300, timeoutOptions(30, true));
    std::string second = Harness::sendMessage(
        phone_, Value::dictionary(), 100,
        Value::dictionary({{tellis::TellisSendMessageOptionBypassDeliveryBudgetKey, true}}));
    // The sends are listed in the order they were made, so index 0 is the one with priority 300
    // and index 1 the one with 100.
    auto sends = pair().sends(Side_::Phone);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0]["guid"], Value(first));
    EXPECT_EQ(sends[0]["priority"], Value(300));
    EXPECT_EQ(sends[0]["options"][tellis::TellisSendMessageOptionTimeoutKey], Value(30.0));
    EXPECT_EQ(sends[0]["options"][tellis::TellisSendMessageOptionEnforceRemoteTimeoutsKey], Value(true));
    EXPECT_EQ(sends[1]["priority"], Value(100));
    EXPECT_EQ(sends[1]["options"][tellis::TellisSendMessageOptionBypassDeliveryBudgetKey], Value(true));
    EXPECT_EQ(sends[1]["guid"], Value(second));
}

TEST_F(PairTest, AFileAtAPathOfTheTestsChoosingIsHandedOverAsItIs) {
    // The path ends in "..", a name that incomingResourceName would turn into "resource"; here it
    // must reach the delegate unchanged. No regular file has to exist there, as the Recorder reads
    // size and digest without throwing.
    std::string guid =
        pair().deliverResource(Side_::Wrist, kService, "/tmp/R3/..", Value::dictionary({{"a", 1}}),
                               "device:" + h_.identifier(Side::Phone));
    h_.settle();
    ASSERT_EQ(wrist_.recorder->count("resource"), 1u);
    Call file = wrist_.recorder->of("resource").front();
    EXPECT_EQ(file.path, "/tmp/R3/..");
    EXPECT_EQ(file.metadata["a"], Value(1));
    EXPECT_EQ(file.context.outgoingResponseIdentifier, guid);
}

TEST_F(PairTest, ALinkWithTheWrongKeyIsRefusedAndTheRightKeyLinksAgain) {
    pair().unlink();
    // Only the wrist is given this key, so the two sides no longer agree and the link must not
    // come up.
    pair().relinkWithKey(Side_::Wrist, Data(32, 7));
    EXPECT_FALSE(pair().linked());
    // The refused attempt is ended first. The plain relink then succeeds, which shows that the
    // wrong key was not kept.
    pair().unlink();
    pair().relink();
    EXPECT_TRUE(pair().linked());
}

TEST_F(PairTest, AKeyRollGivesBothSidesOneNewKeyAndAnnouncesItOnce) {
    // A copy taken before the roll, so the comparison below is with the old key.
    const Data before = pair().key(Side_::Phone);
    tellis::TellisSecurityKeyRollingRollKeys();
    h_.settle();
    EXPECT_EQ(rollsCompleted(), 1u);
    EXPECT_NE(pair().key(Side_::Phone), before);
    EXPECT_EQ(pair().key(Side_::Phone), pair().key(Side_::Wrist));
    // Linking again works with the new key only.
    pair().unlink();
    pair().relink();
    EXPECT_TRUE(pair().linked());
}

TEST_F(PairTest, AHeldRollWaitsAndAFailedRollAnnouncesNothing) {
    const Data before = pair().key(Side_::Phone);
    // A held roll leaves the key as it was and posts no notification, even after everything under
    // way has settled.
    pair().keyRoll(Side_::Phone, "hold");
    tellis::TellisSecurityKeyRollingRollKeys();
    h_.settle();
    EXPECT_EQ(rollsCompleted(), 0u);
    EXPECT_EQ(pair().key(Side_::Phone), before);
    // While unlinked a roll waits too; it ends once the devices link.
    pair().unlink();
    // Lifting the hold is not enough while the devices are apart: the count stays 0 until the
    // relink, then becomes 1.
    pair().keyRoll(Side_::Phone, "run");
    h_.settle();
    EXPECT_EQ(rollsCompleted(), 0u);
    pair().relink();
    EXPECT_EQ(rollsCompleted(), 1u);
    EXPECT_EQ(pair().key(Side_::Phone), pair().key(Side_::Wrist));

    const Data rolled = pair().key(Side_::Phone);
    // The failure is set on the wrist, yet both sides must keep the key of the earlier roll. The
    // expected count of 1 is that earlier roll, so the failed one added nothing.
    pair().keyRoll(Side_::Wrist, "fail");
    tellis::TellisSecurityKeyRollingRollKeys();
    h_.settle();
    EXPECT_EQ(rollsCompleted(), 1u);
    EXPECT_EQ(pair().key(Side_::Phone), rolled);
    EXPECT_EQ(pair().key(Side_::Wrist), rolled);
}
