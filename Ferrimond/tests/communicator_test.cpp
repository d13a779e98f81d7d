// The communicator: dispatch by message type at each end, the sender rule, pings, send options by
// role, and a service without an account.
#include "fixture.h"

#include <Tellis/constants.h>

using namespace ferrimond_test;
using ferrimond::SRXCommunicator;

namespace {

// Drives the communicator through the in-process pair and judges it by the device's status, the
// captured log and the recorded sends. Most cases build one real end, let a plain peer or an
// injected message play the other, and call settle before checking, because delivery is
// asynchronous. A status of -1 serves as the untouched starting value, so an ignored message shows
// as no change.
class CommunicatorTest : public FerrimondTest {};

TEST_F(CommunicatorTest, EachEndAnswersOnlyItsOwnMessageTypes) {
    auto device = phone();
    ASSERT_TRUE(device);
    auto wristEnd = peer(Side::Wrist);
    // No "messageType", the other end's type, and a key of the wrong kind.
    wristEnd->send(Value::dictionary({{"status", 1}}));
    // The first message carried a valid integer status but no type, so it shows that a status
    // alone is not enough. This one has a type that belongs to the other end.
    wristEnd->send(Value::dictionary(
        {{"messageType", "acceptTasking"}, {"forRouting", "kov"}, {"withTaskingId", "-1"}}));
    // The type is right here but the status is the text "1", which must be dropped and not
    // converted to a number.
    wristEnd->send(Value::dictionary({{"messageType", "jobStatus"}, {"status", "1"}}));
    settle();
    // The counts are exact, so a message reported twice would fail as surely as one not reported.
    // A missing type is logged as "(null)".
    EXPECT_EQ(logs().count("unknown message ((null)) or handler"), 1u);
    EXPECT_EQ(logs().count("unknown message (acceptTasking) or handler"), 1u);
    EXPECT_TRUE(logs().contains("dropping jobStatus without an integer status"));
    // Checked before the valid message goes out; afterwards a status of 1 could no longer be told
    // from one wrongly taken from the earlier messages.
    EXPECT_EQ(device->status(), -1);
    // The phone's own type is handled.
    wristEnd->send(Value::dictionary({{"messageType", "jobStatus"}, {"status", 1}}));
    settle();
    EXPECT_EQ(device->status(), 1);
}

TEST_F(CommunicatorTest, TrafficFromAnotherSenderIsDropped) {
    auto device = phone();
    ASSERT_TRUE(device);
    // Both injected messages have the same body and differ just in the sender, so the second one
    // proves that the first was dropped for its origin and not its content.
    pair_.inject(Side::Phone, ferrimond::kMessagingService, "device:STRANGER-0001",
                 Value::dictionary({{"messageType", "jobStatus"}, {"status", 2}}));
    settle();
    EXPECT_EQ(device->status(), -1);
    EXPECT_TRUE(logs().contains("not the default paired device"));
    pair_.inject(Side::Phone, ferrimond::kMessagingService, fromWrist(),
                 Value::dictionary({{"messageType", "jobStatus"}, {"status", 2}}));
    settle();
    EXPECT_EQ(device->status(), 2);
}

TEST_F(CommunicatorTest, PingsAreRecognisedByTheirFirstFiveBytes) {
    EXPECT_TRUE(SRXCommunicator::isPing(SRXCommunicator::pingPayload()));
    const platform::Data ping = SRXCommunicator::pingPayload();
    const std::string payload(ping.begin(), ping.end());
    EXPECT_EQ(payload.rfind("PING - date ", 0), 0u);
    EXPECT_EQ(payload.back(), '\n');
    // Near misses: "PING" is one byte short of five, "PONG - date" differs in its second letter,
    // and "ping - x" differs in case.
    for (const std::string text : {"PING", "", "PONG - date", "ping - x"})
        EXPECT_FALSE(SRXCommunicator::isPing(platform::Data(text.begin(), text.end()))) << text;

    auto device = wrist();
    ASSERT_TRUE(device);
    auto phoneEnd = peer(Side::Phone);
    // The text is 28 characters long, 8 for "GARBAGE-", 10 digits and 10 letters. The expected log
    // line shows its first 20, which end at "AB", followed by the full length.
    const std::string other = "GARBAGE-0123456789ABCDEFGHIJ";
    std::string id;
    platform::Error error;
    ASSERT_TRUE(phoneEnd->service->sendData(platform::Data(other.begin(), other.end()),
                                            {tellis::TellisDefaultPairedDevice}, 200, Value::dictionary(),
                                            &id, &error));
    settle();
    EXPECT_TRUE(logs().contains("[GARBAGE-0123456789AB]... (length: 28)"));

    device->sendPing();
    settle();
    // Only the wrist's sends are examined, so the data sent from the phone's side above does not
    // affect the count of one.
    auto pings = sentOfKind(Side::Wrist, "data");
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0]["priority"], Value(200));
    EXPECT_EQ(pings[0]["options"][tellis::TellisSendMessageOptionLocalDeliveryKey], Value(true));
    // A ping goes out at priority 200 without the bypass option, although messages and files at
    // that priority carry it, as the table in the next test shows.
    EXPECT_FALSE(pings[0]["options"].contains(tellis::TellisSendMessageOptionBypassDeliveryBudgetKey));
}

TEST_F(CommunicatorTest, SendOptionsByRole) {
    using Kind = SRXCommunicator::SendKind;
    const char *bypass = tellis::TellisSendMessageOptionBypassDeliveryBudgetKey;
    const char *timeout = tellis::TellisSendMessageOptionTimeoutKey;
    const char *ack = tellis::TellisSendMessageOptionWantsClientAcknowledgementKey;
    // Each row pairs the inputs with the options expected. Bypass goes with messages and files at
    // priority 200, acknowledgement with files, and a timeout with the file row whose timeout is
    // not zero: 1200 is passed on, 0 leaves it out.
    struct Case {
        Kind kind;
        int priority;
        uint32_t fileTimeout;
        bool bypass, ack;
        std::optional<uint64_t> timeout;
    } cases[] = {
        {Kind::Message, 200, 0, true, false, {}}, {Kind::Message, 100, 0, false, false, {}},
        {Kind::File, 200, 0, true, true, {}},     {Kind::File, 100, 1200, false, true, 1200},
        {Kind::File, 100, 0, false, true, {}},    {Kind::Ping, 200, 0, false, false, {}},
    };
    for (const auto &c : cases) {
        Value options = SRXCommunicator::sendOptions(c.kind, c.priority, c.fileTimeout);
        // Adds the options to any failure message, since the assertions are shared by all the rows
        // and would not tell which one failed.
        SCOPED_TRACE(options.description());
        EXPECT_EQ(options[tellis::TellisSendMessageOptionLocalDeliveryKey], Value(true));
        EXPECT_EQ(options.contains(bypass), c.bypass);
        EXPECT_EQ(options.contains(ack), c.ack);
        // Comparing optionals covers both cases in one line: a row with {} expects no unsigned
        // number under the key, and the other expects exactly 1200.
        EXPECT_EQ(options[timeout].asUInt64(), c.timeout);
    }
    // What the messaging service records for a real send.
    auto device = wrist();
    ASSERT_TRUE(device);
    // The table checks the options as built; this send checks that they reach the service, using
    // priority 100, where bypass must be absent.
    device->sendMessage(Value::dictionary({{"messageType", "jobStatus"}, {"status", 1}}), 100);
    settle();
    auto sent = sentOfKind(Side::Wrist, "message");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["priority"], Value(100));
    EXPECT_FALSE(sent[0]["options"].contains(bypass));
}

TEST_F(CommunicatorTest, NoAccountGivesNoCommunicator) {
    // Set before wrist() is called, because the account is looked for while the device is being
    // created.
    pair_.noAccount(Side::Wrist, ferrimond::kMessagingService);
    EXPECT_FALSE(wrist());
    EXPECT_TRUE(logs().contains(
        "Tellis connected with no accounts, treating as failure.  Ensure the service plist is "
        "in place and try restarting tellisd."));
    // The account is missing on the wrist's side alone, so the phone must still come up.
    EXPECT_TRUE(phone());
}

} // namespace
