/*
 * Drives the message queue directly, with no connection or transport behind it. The tests play the
 * sender: they ask whether a payload may go, report what was sent and later confirmed, and put
 * aside or take out entries that must wait. What is in flight is known to the queue only through
 * those reports, apart from the entries it holds. Waits are measured on the virtual clock, and the
 * XPC transaction count shows whether entries have let go of what they held. The tile queue adds
 * removal by request identifier to this.
 */
#include <FLConnection/tile_message_queue.h>

#include <FLMessages/names.h>
#include <Skorvath/defaults.h>
#include <foundation/clock.h>
#include <foundation/preferences.h>
#include <testing/device_environment.h>
#include <xpc/service.h>

#include <gtest/gtest.h>

namespace {

using fl::FLMessageQueue;
using fl::MessagePtr;

struct MessageQueueTest : ::testing::Test {
    testing_support::DeviceEnvironment env;

    void SetUp() override {
        // The queue's lines are debug records.
        ASSERT_TRUE(platform::preferences::setValue("LogLevel", platform::Value(7), kSKVDefaultsDomain));
    }

    // Without an identifier the message carries no argument, which gives the tile queue an entry
    // that no removal by identifier should touch.
    static MessagePtr message(const char *requestIdentifier = nullptr) {
        auto m = std::make_shared<fl::FLMessage>();
        m->setType(fl::FETCHED_TILE);
        if (requestIdentifier) {
            fl::FLArgument argument;
            argument.setTag(fl::REQUEST_IDENTIFIER);
            argument.setStringValue(requestIdentifier);
            m->addArgument(argument);
        }
        return m;
    }

    // Keeps one element per call, an empty optional standing for a call without an error. The
    // callback holds a plain pointer to this object, so the object must outlive any entry that may
    // still run it.
    struct Calls {
        std::vector<std::optional<platform::Error>> errors;
        fl::ReplyCallback callback() {
            return [this](fl::ReplyPtr, std::optional<platform::Error> e) { errors.push_back(std::move(e)); };
        }
    };

    // Takes entries out until none is pending and returns them in order. For a queued reply it
    // records the request being answered, and waits are collected for messages only. Nothing is
    // reported as sent, so draining uses up no places. The loop ends only if the calls keep
    // removing entries, so a place must be free first.
    static std::vector<MessagePtr> drain(FLMessageQueue &queue, std::vector<double> *waits = nullptr) {
        std::vector<MessagePtr> out;
        while (queue.pendingCount() > 0) {
            queue.dequeueMessageIfPossible(
                [&](MessagePtr m, const fl::SendOptions &, fl::ReplyCallback, double waited) {
                    out.push_back(m);
                    if (waits)
                        waits->push_back(waited);
                },
                [&](fl::ReplyPtr, MessagePtr request, const fl::SendOptions &, double) {
                    out.push_back(request);
                });
        }
        return out;
    }
};

TEST_F(MessageQueueTest, APendingLimitOfOneDropsTheOlderEntryWithCodeFive) {
    FLMessageQueue queue;
    queue.setMaximumPendingMessagesCount(1);
    Calls a;
    const MessagePtr first = message(), second = message();
    queue.enqueueMessage(first, {}, a.callback());
    // With a limit of 1, this enqueue pushes out the first entry and runs its callback before
    // returning; the next lines check that at once.
    queue.enqueueMessage(second, {}, nullptr);
    EXPECT_TRUE(env.log().contains("Too many enqueued messages. Dropping oldest"));
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_EQ(a.errors[0]->domain(), fl::kFLDeviceConnectionErrorDomain);
    EXPECT_EQ(a.errors[0]->code(), 5);
    // Shared pointers compare by address, so this proves the very same message object came out.
    EXPECT_EQ(drain(queue), std::vector<MessagePtr>{second});
    EXPECT_EQ(platform::xpc::Service::transactionCount(), 0u);
}

// A new queue has no limits in force: 100 payloads of 1000 bytes, 100000 in all, are allowed, and
// the in-flight line stays out of the log.
TEST_F(MessageQueueTest, WithoutLimitsEveryPayloadMayGoWithoutALog) {
    FLMessageQueue queue;
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(queue.shouldSendNewPayload());
        queue.willSendPayloadWithSize(1000);
    }
    EXPECT_FALSE(env.log().contains("in-flight payloads"));
}

TEST_F(MessageQueueTest, AnInFlightLimitHoldsTheThirdUntilOneIsConfirmed) {
    FLMessageQueue queue;
    queue.setMaximumInFlightMessagesCount(2);
    // The first round asks with nothing in flight. The second asks with 1 payload and 10 bytes,
    // the figures in the line expected below, so the log counts what is already out and not the
    // payload being asked about.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(queue.shouldSendNewPayload());
        queue.willSendPayloadWithSize(10);
    }
    EXPECT_TRUE(env.log().contains(
        "Allowing message/reply to send immediately (1 in-flight payloads, 10 total bytes)"));
    EXPECT_FALSE(queue.shouldSendNewPayload());
    EXPECT_TRUE(
        env.log().contains("Delaying message/reply send due to too many/too large in-flight payloads (2 "
                           "in-flight payloads, 20 total bytes)"));
    const MessagePtr third = message();
    queue.enqueueMessage(third, {}, nullptr);
    // A waiting entry holds an XPC transaction, which tells the system that the process still has
    // work to do.
    EXPECT_GT(platform::xpc::Service::transactionCount(), 0u);
    platform::Clock::advance(std::chrono::seconds(3));
    // One confirmation brings the count from 2 to 1, below the limit, so the third message may go.
    // It has waited 3 seconds by then.
    queue.didSendPayloadWithSize(10);
    EXPECT_TRUE(queue.shouldSendNewPayload());
    std::vector<double> waits;
    EXPECT_EQ(drain(queue, &waits), std::vector<MessagePtr>{third});
    EXPECT_EQ(waits, std::vector<double>{3.0});
}

// Count and size are guarded separately, each with its own line. Without the guards, unsigned
// values would wrap round to huge numbers and block later sends.
TEST_F(MessageQueueTest, ConfirmingWithNothingInFlightLogsBothUnderflowsAndKeepsZero) {
    FLMessageQueue queue;
    queue.didSendPayloadWithSize(5);
    EXPECT_TRUE(env.log().contains(
        "Trying to decrement message queue in-flight count, but would underflow! Ignoring..."));
    EXPECT_TRUE(env.log().contains(
        "Trying to decrement message queue in-flight size, but would underflow! Ignoring..."));
    EXPECT_EQ(queue.inFlightPayloadsCount(), 0u);
    EXPECT_EQ(queue.inFlightPayloadsSize(), 0u);
}

// The limit is compared with the bytes already out, not with the size of the next payload. 51199
// is below 51200, so one more may go, even one of 100000 bytes; the total of 151199 then stops the
// next.
TEST_F(MessageQueueTest, OneMorePayloadGoesBelowTheByteLimit) {
    FLMessageQueue queue;
    queue.setMaximumInFlightMessagesSize(51200);
    queue.willSendPayloadWithSize(51199);
    EXPECT_TRUE(queue.shouldSendNewPayload());
    queue.willSendPayloadWithSize(100000);
    EXPECT_FALSE(queue.shouldSendNewPayload());
}

TEST_F(MessageQueueTest, TileQueueRemovesByRequestIdentifier) {
    fl::FLTileMessageQueue queue;
    EXPECT_FALSE(queue.removeAllForRequestIdentifier("none"));
    EXPECT_FALSE(env.log().contains("Removing enqueued"));

    Calls calls;
    const MessagePtr a = message("r1"), b = message("r1"), plain = message();
    queue.enqueueMessage(a, {}, calls.callback());
    queue.enqueueMessage(b, {}, calls.callback());
    queue.enqueueMessage(plain, {}, nullptr);
    // A queued reply is filed under the identifier of the request it answers, so this entry goes
    // with r1 as well. It has no callback, which is why two errors are expected for three removed
    // entries.
    queue.enqueueReply(std::make_shared<fl::FLReply>(), a, {});
    EXPECT_TRUE(queue.removeAllForRequestIdentifier("r1"));
    EXPECT_TRUE(env.log().contains("Removing enqueued messages/reply for request identifier: r1"));
    EXPECT_EQ(calls.errors.size(), 2u);
    // Had the reply stayed behind, drain() would have returned its request here beside the plain
    // message.
    EXPECT_EQ(drain(queue), std::vector<MessagePtr>{plain});
    EXPECT_FALSE(queue.removeMessageForRequestIdentifier("r1"));

    // Entries that leave by being sent or dropped leave the index too.
    queue.setMaximumPendingMessagesCount(1);
    queue.enqueueMessage(message("r2"), {}, nullptr);
    queue.enqueueMessage(message("r3"), {}, nullptr);
    // The limit of 1 dropped r2 when r3 came in. A stale index entry would make this return true
    // for a message no longer in the queue.
    EXPECT_FALSE(queue.removeMessageForRequestIdentifier("r2"));
    drain(queue);
    EXPECT_FALSE(queue.removeMessageForRequestIdentifier("r3"));
    EXPECT_EQ(platform::xpc::Service::transactionCount(), 0u);
}

} // namespace
