// The paired-device connection between two engines: round trips, the transport's options and
// priorities, time-outs, disconnects, unexpandable arguments, observers, peer restarts, foreign
// senders, queued sends and what the transport's faults give the callbacks.
#include "fixture.h"

#include <FLConnection/message_queue.h>
#include <FLMessages/extras.h>

#include <Tellis/constants.h>

using namespace fl_test;
using platform::Value;

namespace {

// Preference key of the cap, in bytes, on what a compressed argument may expand to. Tests write it
// into the preferences domain, so a connection under test meets it the way it would meet a stored
// setting.
constexpr const char *kMaxExpanded = "DeviceConnection.MaxExpandedArgumentSize";

// Names the type of a braced list of options. sendMessage takes its options as an optional, and a
// nested brace list would not convert to that reliably by itself.
fl::SendOptions options(std::initializer_list<std::pair<const std::string, Value>> entries) {
    return fl::SendOptions(entries.begin(), entries.end());
}

// A compressed argument that expands to 2 MiB: past a cap of 1 MiB.
fl::FLCompressedArgument bomb() {
    fl::FLArgument argument;
    argument.setTag(fl::DATA);
    // 2u << 20 is 2097152 bytes, all the same value, so zlib shrinks them to a small fraction of
    // that. What travels is small, and the size shows up when the receiver expands it.
    argument.setDataValue(fl::Bytes(2u << 20, 0));
    return *fl::compressedArgument(argument, fl::ZLIB);
}

// SetUp() reads linkedAtStart() when it builds the pair. By then the object is fully constructed,
// so this override takes effect; a call from the fixture's constructor would have reached the base
// version.
class DisconnectedTest : public ConnectionTest {
protected:
    bool linkedAtStart() const override { return false; }
};

} // namespace

// Shows two paths through sendMessage without a device. With default options the message is
// refused and never reaches the transport; with fire-and-forget set to false it is handed over and
// its callback stays open.
TEST_F(DisconnectedTest, WithoutADeviceASendIsRefusedAtOnceUnlessFireAndForgetIsNo) {
    EXPECT_FALSE(phone_->isConnected());
    Replies replies;
    // No settle() stands between this send and the checks, so the error has to be in the
    // callback's hands by the time sendMessage returns.
    phone_->sendMessage(makeMessage(fl::PING), std::nullopt, replies.callback());
    EXPECT_EQ(codeOf(replies.only(0)), fl::FLDeviceConnectionErrorNotConnected);
    EXPECT_TRUE(env_.log().contains("Not sending message because device is not connected: PING"));
    EXPECT_TRUE(sends(Side::Phone).empty());

    // The option must be given as false. Leaving it out, as in the send above, gives the refusal.
    phone_->sendMessage(makeMessage(fl::PING), options({{fl::FLSendMessageOptionFireAndForget, false}}),
                        replies.callback());
    settle();
    ASSERT_EQ(sends(Side::Phone).size(), 1u);
    // Index 1 is the second callback handed out. It has seen neither a reply nor an error, because
    // the transport accepted the message.
    EXPECT_TRUE(replies.waiting(1));
    // A reply while disconnected is dropped the same way.
    phone_->sendReply(std::make_shared<fl::FLReply>(), makeMessage(fl::PING), std::nullopt);
    EXPECT_TRUE(
        env_.log().contains("Not sending reply because device is not connected. Original message: PING"));
    // The count is still the 1 from the fire-and-forget test above, so the dropped reply added no
    // send.
    EXPECT_EQ(sends(Side::Phone).size(), 1u);
}

TEST_F(ConnectionTest, ARoundTripMatchesTheReplyAndStampsBothPayloads) {
    ASSERT_TRUE(phone_->isConnected());
    ASSERT_TRUE(wrist_->isConnected());
    // Two observers share PING on the wrist: the echo answers, and the inbox keeps the received
    // message so its stamps can be read afterwards.
    echoOnWrist(fl::PING);
    wrist_->addMessageObserverForType(fl::PING, wristInbox_.callback());
    Replies replies;
    phone_->sendMessage(makeMessage(fl::PING, "hello"), std::nullopt, replies.callback());
    settle();
    auto call = replies.only(0);
    ASSERT_TRUE(call.reply);
    EXPECT_FALSE(call.error);
    ASSERT_EQ(call.reply->argumentsCount(), 1u);
    EXPECT_EQ(call.reply->argumentAtIndex(0).stringValue(), std::optional<std::string>("hello"));
    // Both engines run in this one process, so the wrist's reply carries the same UUID that the
    // static processUUID() returns here.
    EXPECT_EQ(call.reply->senderUUID(), std::optional<std::string>(fl::FLDeviceConnection::processUUID()));
    EXPECT_TRUE(call.reply->hasResponseTime());
    // No message queue was set for PING, so neither payload ever waited and neither carries an
    // enqueued interval.
    EXPECT_FALSE(call.reply->hasEnqueuedTimeInterval());

    ASSERT_EQ(wristInbox_.size(), 1u);
    auto received = wristInbox_.messages().front();
    EXPECT_EQ(received->senderUUID(), std::optional<std::string>(fl::FLDeviceConnection::processUUID()));
    EXPECT_TRUE(received->hasSentTimestamp());
    EXPECT_FALSE(received->hasEnqueuedTimeInterval());
    // The connection attaches this on receipt. It is what lets a later sendReply tie the answer to
    // the request; a message made locally is refused, as the observer test shows.
    ASSERT_TRUE(received->replyInfo());
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens, 36 characters in all.
    EXPECT_EQ(fl::FLDeviceConnection::processUUID().size(), 36u);
    EXPECT_TRUE(env_.log().contains("Received reply for original message type: PING"));
    EXPECT_TRUE(env_.log().contains("Sending reply for original message: PING"));
}

// Runs a table of sends and reads back what the transport was given. A key named in neither list
// of a case goes unchecked, so a new option has to be added to the lists to be covered.
TEST_F(ConnectionTest, TheTransportsOptionsAndPriorityFollowTheSendOptions) {
    namespace t = tellis;
    struct Case {
        const char *name;
        fl::SendOptions given;
        bool withReply;
        int priority;
        std::vector<const char *> present;
        std::vector<const char *> absent;
    };
    // The third case turns off by hand what the first shows as default: allowing non-local
    // delivery removes the local-delivery key, and fire-and-forget set to false removes its key.
    // Urgent set to false gives 200, the same as leaving it out; set to true it gives 300.
    const Case cases[] = {
        {"defaults",
         {},
         false,
         200,
         {t::TellisSendMessageOptionEnforceRemoteTimeoutsKey,
          t::TellisSendMessageOptionBypassDeliveryBudgetKey, t::TellisSendMessageOptionLocalDeliveryKey,
          t::TellisSendMessageOptionFireAndForgetKey},
         {t::TellisSendMessageOptionMapTileKey, t::TellisSendMessageOptionExpectsPeerResponseKey,
          t::TellisSendMessageOptionTimeoutKey}},
        {"urgent map tile with a reply",
         options({{fl::FLSendMessageOptionUrgent, true}, {fl::FLSendMessageOptionMapTile, true}}),
         true,
         300,
         {t::TellisSendMessageOptionMapTileKey, t::TellisSendMessageOptionExpectsPeerResponseKey},
         {}},
        {"non-local, not fire-and-forget, with a transport time-out",
         options({{fl::FLSendMessageOptionAllowNonLocalDelivery, true},
                  {fl::FLSendMessageOptionFireAndForget, false},
                  {fl::FLSendMessageOptionTimeout, 30.0},
                  {fl::FLSendMessageOptionUrgent, false}}),
         false,
         200,
         {t::TellisSendMessageOptionTimeoutKey},
         {t::TellisSendMessageOptionLocalDeliveryKey, t::TellisSendMessageOptionFireAndForgetKey}},
    };
    Replies replies;
    for (const auto &c : cases) {
        // Whether a callback is passed is itself an input: the case that has one expects the
        // peer-response key, and the defaults case, which has none, expects it absent.
        phone_->sendMessage(makeMessage(fl::PING), c.given, c.withReply ? replies.callback() : nullptr);
        settle();
        // settle() has let the send reach the transport, so the last recorded entry belongs to
        // this case.
        const Value sent = sends(Side::Phone).back();
        EXPECT_EQ(sent["priority"], Value(c.priority)) << c.name;
        for (const char *key : c.present)
            EXPECT_NE(sent["options"].find(key), nullptr) << c.name << ": " << key;
        for (const char *key : c.absent)
            EXPECT_EQ(sent["options"].find(key), nullptr) << c.name << ": " << key;
    }
    // The loop ended on the third case, so the last send is still the one given a time-out of
    // 30.0.
    EXPECT_EQ(sends(Side::Phone).back()["options"][tellis::TellisSendMessageOptionTimeoutKey], Value(30.0));
    EXPECT_TRUE(env_.log().contains(", options: "));

    // A reply names the payload it answers.
    echoOnWrist(fl::PING);
    phone_->sendMessage(makeMessage(fl::PING), std::nullopt, replies.callback());
    settle();
    const std::string asked = sends(Side::Phone).back()["guid"].textOr();
    // The wrist began echoing only after the table had run, so its last send is the reply to this
    // request. The reply option must carry the guid the transport gave the request.
    EXPECT_EQ(sends(Side::Wrist).back()["options"][tellis::TellisSendMessageOptionPeerResponseIdentifierKey],
              Value(asked));
    // Index 1, because the table handed out a single callback, index 0, for its second case.
    EXPECT_TRUE(replies.only(1).reply);
}

// A time-out removes the waiting entry. The peer's answer may still come, but it no longer finds a
// callback and takes the path of an ordinary incoming message.
TEST_F(ConnectionTest, AReplyAfterItsTimeOutHasLostItsCallbackAndIsHandledAsAMessage) {
    wrist_->addMessageObserverForType(fl::PING, wristInbox_.callback());
    Replies replies;
    phone_->sendMessage(makeMessage(fl::PING), options({{fl::FLSendMessageOptionReplyTimeout, 5.0}}),
                        replies.callback());
    settle();
    // The inbox records without answering. Its copy of the message is what the late reply is sent
    // to further down.
    ASSERT_EQ(wristInbox_.size(), 1u);
    // 4.9 seconds is just short of the limit of 5.0, so the callback must not have run yet.
    advance(4.9);
    EXPECT_TRUE(replies.waiting(0));
    // This brings the total to 6.0 seconds, past the limit of 5.0. The log line expected below
    // still gives 5.000000, the limit and not the end of this step.
    advance(1.1);
    EXPECT_EQ(codeOf(replies.only(0)), fl::FLDeviceConnectionErrorTimedOut);
    EXPECT_TRUE(env_.log().contains(
        "ERROR: Timed out waiting for reply to message: PING (sent 5.000000 seconds ago)"));

    env_.log().clear();
    wrist_->sendReply(std::make_shared<fl::FLReply>(), wristInbox_.messages().front(), std::nullopt);
    settle();
    // Still one call, the time-out. A second call here would mean a caller hears two outcomes for
    // one message.
    EXPECT_EQ(replies.calls()[0].size(), 1u);
    EXPECT_TRUE(env_.log().contains("Received data with incomingResponseIdentifier"));
    // The log was cleared before the late reply went out, so this absence speaks of that reply
    // alone.
    EXPECT_FALSE(env_.log().contains("incomingResponseIdentifier matches message awaiting reply"));
}

TEST_F(ConnectionTest, LosingTheDeviceCancelsEveryAwaitedReplyAndConnectingAsksForSynchronization) {
    Observer observer;
    // The same observer is added twice on purpose. The changes expected later are one false and
    // one true, so a duplicate registration must not double the notifications.
    phone_->addConnectionObserver(&observer);
    phone_->addConnectionObserver(&observer);
    // The wrist records the messages and does not answer, which leaves three replies awaited when
    // the link goes.
    wrist_->addMessageObserverForType(fl::PING, wristInbox_.callback());
    Replies replies;
    for (int i = 0; i < 3; ++i)
        phone_->sendMessage(makeMessage(fl::PING), std::nullopt, replies.callback());
    settle();
    ASSERT_EQ(wristInbox_.size(), 3u);

    pair_->unlink();
    settle();
    EXPECT_FALSE(phone_->isConnected());
    EXPECT_TRUE(env_.log().contains("Canceling 3 requests due to lost connection to paired device"));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(codeOf(replies.only(i)), fl::FLDeviceConnectionErrorDisconnected);
    // Sends while disconnected fail at once.
    phone_->sendMessage(makeMessage(fl::PING), std::nullopt, replies.callback());
    // These two errors differ: a request already sent and awaiting its reply ends with
    // Disconnected, while one offered after the loss gets NotConnected without waiting for
    // settle().
    EXPECT_EQ(codeOf(replies.only(3)), fl::FLDeviceConnectionErrorNotConnected);

    pair_->relink();
    settle();
    EXPECT_TRUE(phone_->isConnected());
    {
        // The observer's callbacks write these fields under the same mutex, so the test takes it
        // to read them.
        std::lock_guard lock(observer.mutex);
        EXPECT_EQ(observer.changes, (std::vector<bool>{false, true}));
        // The observer was added after SetUp() had settled, so the first connection is not
        // counted. The loss asks for nothing and the relink asks once.
        EXPECT_EQ(observer.synchronizations, 1);
    }
    // A reply to a cancelled request arrives as a message (nobody observes PING on the phone).
    env_.log().clear();
    wrist_->sendReply(std::make_shared<fl::FLReply>(), wristInbox_.messages().front(), std::nullopt);
    settle();
    EXPECT_FALSE(env_.log().contains("incomingResponseIdentifier matches message awaiting reply"));
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(replies.calls()[i].size(), 1u);
    // The connection was given a plain pointer to a local object and lives on until TearDown(), so
    // the observer must be taken off before it goes out of scope.
    phone_->removeConnectionObserver(&observer);
}

// The phone and the wrist change roles halfway. An unexpandable reply fails the requester's
// callback directly; an unexpandable request makes the receiving connection reply with an error,
// which the requester gets as a normal reply.
TEST_F(ConnectionTest, ArgumentsThatCannotBeExpandedGiveErrorOneBothWays) {
    // 1048576 is 1 MiB, half of what bomb() expands to. It is set before the first message so that
    // both directions meet it.
    ASSERT_TRUE(platform::preferences::setValue(kMaxExpanded, Value(1048576), kSKVDefaultsDomain));
    // A reply carrying a bomb gives its callback error 1.
    std::weak_ptr<fl::FLDeviceConnection> weak = wrist_;
    // The observer is stored in the wrist's own connection. Capturing a shared pointer would form
    // a cycle and keep the connection alive after the fixture resets it.
    wrist_->addMessageObserverForType(fl::PING, [weak](fl::MessagePtr message) {
        auto reply = std::make_shared<fl::FLReply>();
        reply->addCompressedArgument(bomb());
        weak.lock()->sendReply(reply, message, std::nullopt);
    });
    Replies replies;
    phone_->sendMessage(makeMessage(fl::PING), std::nullopt, replies.callback());
    settle();
    EXPECT_EQ(codeOf(replies.only(0)), fl::FLDeviceConnectionErrorUndecodableArguments);
    EXPECT_TRUE(env_.log().contains("Failed to decompress reply arguments"));

    // A request carrying one is answered by the connection itself with an ERROR argument.
    phone_->addMessageObserverForType(fl::OPEN_URL, phoneInbox_.callback());
    auto request = makeMessage(fl::OPEN_URL);
    request->addCompressedArgument(bomb());
    wrist_->sendMessage(request, std::nullopt, replies.callback());
    settle();
    // The arguments are expanded before observers are called, so the phone's observer never sees
    // this message.
    EXPECT_EQ(phoneInbox_.size(), 0u);
    EXPECT_TRUE(env_.log().contains("Failed to decompress message arguments"));
    auto answer = replies.only(1);
    // The outcome is a reply and not a callback error: the failure happened on the other side and
    // has to be read out of the ERROR argument.
    ASSERT_TRUE(answer.reply);
    const fl::FLArgument *error = answer.reply->argumentForTag(fl::ERROR);
    ASSERT_NE(error, nullptr);
    auto decoded = fl::errorValue(*error);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(
        decoded->is(fl::kFLDeviceConnectionErrorDomain, fl::FLDeviceConnectionErrorUndecodableArguments));
}

TEST_F(ConnectionTest, AMessageReachesEveryObserverOfItsTypeAndNobodyElse) {
    Inbox second;
    wrist_->addMessageObserverForType(fl::OPEN_URL, wristInbox_.callback());
    // The token identifies this one registration, so it can be removed later while the other
    // observer of the type stays.
    const std::string token = wrist_->addMessageObserverForType(fl::OPEN_URL, second.callback());
    Replies replies;
    phone_->sendMessage(makeMessage(fl::OPEN_URL), std::nullopt, replies.callback());
    settle();
    EXPECT_EQ(wristInbox_.size(), 1u);
    EXPECT_EQ(second.size(), 1u);

    // Nobody observes STOP_NAV: it is dropped and no reply goes back; the sender's time-out ends it.
    const size_t wristSends = sends(Side::Wrist).size();
    phone_->sendMessage(makeMessage(fl::STOP_NAV), std::nullopt, replies.callback());
    settle();
    // Comparing counts shows that the wrist did not answer on its own. This differs from an
    // argument failure, where the connection does send a reply.
    EXPECT_EQ(sends(Side::Wrist).size(), wristSends);
    advance(fl::kFLDefaultReplyTimeout);
    EXPECT_EQ(codeOf(replies.only(1)), fl::FLDeviceConnectionErrorTimedOut);

    wrist_->removeMessageObserver(token, fl::OPEN_URL);
    // With no token nothing is removed: the first observer still receives the next message and its
    // inbox grows to 2, while the second stays at 1.
    wrist_->removeMessageObserver(std::nullopt, fl::OPEN_URL);
    phone_->sendMessage(makeMessage(fl::OPEN_URL), std::nullopt);
    settle();
    EXPECT_EQ(wristInbox_.size(), 2u);
    EXPECT_EQ(second.size(), 1u);
    second.clear();
    // Replying to a message that never came from the peer is refused.
    wrist_->sendReply(std::make_shared<fl::FLReply>(), makeMessage(fl::OPEN_URL), std::nullopt);
    EXPECT_TRUE(env_.log().contains("Sending reply to unknown message '"));
}

TEST_F(ConnectionTest, ANewPeerProcessAsksForSynchronizationAndForeignSendersAreNotHeard) {
    Observer observer;
    phone_->addConnectionObserver(&observer);
    phone_->addMessageObserverForType(fl::PING, phoneInbox_.callback());
    // Builds the raw bytes of a PING whose sender UUID is chosen freely, which a real send cannot
    // do because it stamps the UUID of this process.
    auto from = [](const char *uuid) {
        fl::FLMessage message;
        message.setType(fl::PING);
        message.setSenderUUID(std::string(uuid));
        return message.data();
    };
    // The first UUID heard counts as new and asks once. Hearing UUID-A again leaves the count at
    // 1, and UUID-B raises it to 2. All three messages still reach the observer.
    const std::pair<const char *, int> steps[] = {{"UUID-A", 1}, {"UUID-A", 1}, {"UUID-B", 2}};
    for (const auto &[uuid, synchronizations] : steps) {
        injectOnPhone(from(uuid), wristFromID());
        std::lock_guard lock(observer.mutex);
        EXPECT_EQ(observer.synchronizations, synchronizations) << uuid;
    }
    EXPECT_TRUE(env_.log().contains("Receiver process UUID changed (old: UUID-A, new: UUID-B)"));
    EXPECT_EQ(phoneInbox_.size(), 3u);

    env_.log().clear();
    // The sender differs here as well as the UUID. The message must be turned away before the line
    // that reports received data, so it does not reach the observer.
    injectOnPhone(from("UUID-C"), "device:SOMEONE-ELSE");
    EXPECT_EQ(phoneInbox_.size(), 3u);
    EXPECT_FALSE(env_.log().contains("Received data"));
    // Bytes that are no message are logged and dropped.
    injectOnPhone(platform::Data{0x0F}, wristFromID());
    EXPECT_TRUE(env_.log().contains("Invalid message data"));
    EXPECT_EQ(phoneInbox_.size(), 3u);
    phone_->removeConnectionObserver(&observer);
}

TEST_F(ConnectionTest, AQueuedMessageGoesOutMarkedWithItsWaitWhenAPlaceIsFreed) {
    auto queue = std::make_shared<fl::FLMessageQueue>();
    // With one place, the first message occupies it and the second has to wait. The place comes
    // free when the transport reports the first as sent.
    queue->setMaximumInFlightMessagesCount(1);
    phone_->setMessageQueue(queue, fl::UPDATED_LOCATION);
    wrist_->addMessageObserverForType(fl::UPDATED_LOCATION, wristInbox_.callback());
    // Holding results delays the transport's report, not the delivery: the wrist has the first
    // message while the phone still counts it as in flight.
    pair_->holdResults(Side::Phone, true);
    phone_->sendMessage(makeMessage(fl::UPDATED_LOCATION, "first"), std::nullopt);
    phone_->sendMessage(makeMessage(fl::UPDATED_LOCATION, "second"), std::nullopt);
    settle();
    EXPECT_EQ(wristInbox_.size(), 1u);
    EXPECT_EQ(queue->pendingCount(), 1u);
    advance(3);
    pair_->holdResults(Side::Phone, false);
    settle();
    ASSERT_EQ(wristInbox_.size(), 2u);
    auto second = wristInbox_.messages()[1];
    EXPECT_EQ(second->argumentAtIndex(0).stringValue(), std::optional<std::string>("second"));
    ASSERT_TRUE(second->hasEnqueuedTimeInterval());
    // The clock moved 3 seconds between the enqueue and the release, and that wait travels with
    // the message. The first one went straight out and carries none.
    EXPECT_DOUBLE_EQ(second->enqueuedTimeInterval(), 3.0);
    EXPECT_FALSE(wristInbox_.messages()[0]->hasEnqueuedTimeInterval());
    EXPECT_EQ(queue->inFlightPayloadsCount(), 0u);
    EXPECT_EQ(queue->pendingCount(), 0u);
    EXPECT_TRUE(env_.log().contains("Dequeued next message for type: UPDATED_LOCATION"));
    EXPECT_TRUE(env_.log().contains(", enqueued time: 3.000000"));
}

// Covers three points at which the transport can fail: while accepting a send, after accepting it,
// and by accepting it without an identifier to match later results against.
TEST_F(ConnectionTest, TheTransportsRefusalsFailuresAndMissingIdentifiersReachTheCallbacks) {
    Replies replies;
    // Refused at once: the transport's own error, on the sender's thread.
    pair_->refuseSends(Side::Phone, 1);
    phone_->sendMessage(makeMessage(fl::PING), std::nullopt, replies.callback());
    auto refused = replies.only(0);
    ASSERT_TRUE(refused.error);
    // The error arrives as the transport made it, in its own domain. The later failure below is
    // wrapped in a connection error instead.
    EXPECT_TRUE(refused.error->is(tellis::TellisErrorDomain, tellis::TellisErrorRefused));

    // Accepted and failed later: error 4 with the transport's error under it.
    pair_->failAfterAcceptance(Side::Phone, 1);
    phone_->sendMessage(makeMessage(fl::PING), std::nullopt, replies.callback());
    settle();
    auto failed = replies.only(1);
    EXPECT_EQ(codeOf(failed), fl::FLDeviceConnectionErrorSendFailed);
    ASSERT_TRUE(failed.error && failed.error->underlyingError());
    EXPECT_EQ(failed.error->underlyingError()->domain(), tellis::TellisErrorDomain);

    // Accepted without an identifier: error 4 at once, nothing in flight, the next entry goes.
    auto queue = std::make_shared<fl::FLMessageQueue>();
    queue->setMaximumInFlightMessagesCount(1);
    phone_->setMessageQueue(queue, fl::PING);
    wrist_->addMessageObserverForType(fl::PING, wristInbox_.callback());
    pair_->holdResults(Side::Phone, true);
    phone_->sendMessage(makeMessage(fl::PING, "in flight"), std::nullopt);
    phone_->sendMessage(makeMessage(fl::PING, "no identifier"), std::nullopt, replies.callback());
    phone_->sendMessage(makeMessage(fl::PING, "after"), std::nullopt);
    settle();
    EXPECT_EQ(queue->pendingCount(), 2u);
    // This applies to the next send. "in flight" has already been accepted, so the fault falls on
    // "no identifier", the first entry in the queue.
    pair_->acceptWithoutIdentifier(Side::Phone, 1);
    // The release sets off a chain: the first message is confirmed, "no identifier" goes and
    // fails, and its place passes on to "after". If that failure kept its place, "after" would
    // stay pending.
    pair_->holdResults(Side::Phone, false);
    settle();
    EXPECT_EQ(codeOf(replies.only(2)), fl::FLDeviceConnectionErrorSendFailed);
    EXPECT_TRUE(env_.log().contains("ERROR: Did not receive an identifier for sent message"));
    EXPECT_EQ(queue->pendingCount(), 0u);
    EXPECT_EQ(queue->inFlightPayloadsCount(), 0u);
    // All three arrive. The message whose callback got error 4 was delivered too, so this error
    // does not prove that the peer missed it.
    ASSERT_EQ(wristInbox_.size(), 3u);
    EXPECT_EQ(wristInbox_.messages()[2]->argumentAtIndex(0).stringValue(),
              std::optional<std::string>("after"));
}

// A message that fails for lack of a device never takes a place, so no later confirmation would
// come to move the next one. The queue therefore has to go on until it is empty.
TEST_F(ConnectionTest, OnceTheDeviceIsGoneAFreedPlaceFailsEveryQueuedMessageNotOnlyTheFirst) {
    auto queue = std::make_shared<fl::FLMessageQueue>();
    queue->setMaximumInFlightMessagesCount(1);
    phone_->setMessageQueue(queue, fl::UPDATED_LOCATION);
    pair_->holdResults(Side::Phone, true);
    Replies replies;
    for (int i = 0; i < 3; ++i)
        phone_->sendMessage(makeMessage(fl::UPDATED_LOCATION), std::nullopt, replies.callback());
    settle();
    EXPECT_EQ(queue->pendingCount(), 2u);
    pair_->unlink();
    // The message in flight had been accepted and was awaiting its reply, so the loss itself ends
    // it. The two queued ones are settled only when the held result is released.
    EXPECT_EQ(codeOf(replies.only(0)), fl::FLDeviceConnectionErrorDisconnected);
    pair_->holdResults(Side::Phone, false);
    settle();
    EXPECT_EQ(codeOf(replies.only(1)), fl::FLDeviceConnectionErrorNotConnected);
    EXPECT_EQ(codeOf(replies.only(2)), fl::FLDeviceConnectionErrorNotConnected);
    EXPECT_EQ(queue->pendingCount(), 0u);
    EXPECT_EQ(queue->inFlightPayloadsCount(), 0u);
}
