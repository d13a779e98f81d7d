// One command per connection: the table of host messages and registry states, the wrist settings'
// answers and their time-out, and the one error and one close of every connection.
#include "fixture.h"

#include <tessovar/host_connection.h>

#include <Brevock/frame.h>

#include <foundation/clock.h>

#include <future>
#include <sys/socket.h>

using namespace tessovar_test;
using platform::Data;

namespace {

// Runs the proxy in this process and checks the exact replies to single commands, then that
// connections are closed as often as expected. Each test first sets the registry and the wrist
// device's behaviour through the fixture, then sends a command and reads until the proxy closes.
// Comparing the whole list of replies catches an extra message as well as a wrong one. The last
// test leaves the command path and works on a connection record directly, over a socket pair.
Data framedBytes(const Data &body) {
    const auto n = static_cast<uint32_t>(body.size());
    // The length goes first, high byte first: a body of 4 bytes gets the prefix 00 00 00 04.
    Data out{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
             static_cast<uint8_t>(n)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace

TEST_F(ProxyTest, EachHostMessageGetsItsAnswerOrOneErrorAndOneClose) {
    // Device C has no identifier, so the list answer further down holds only A and B, and the log
    // has to name C.
    registry({deviceA(), deviceB(), deviceC()});
    pair_->about(tellis::testing::Pair::Side::Phone, "answer",
                 Value::dictionary({{"BatteryCurrentCapacity", 87}}));
    struct Case {
        const char *name;
        std::function<void(HostClient &)> send;
        Value answer;
    };
    // Wraps a value in a sender that also expects the send itself to succeed, so a broken client
    // is not mistaken for a wrong answer.
    auto frame = [](Value v) { return [v](HostClient &c) { EXPECT_EQ(c.send(v), 0); }; };
    // The rows run from input that never becomes a message, through missing or unknown commands,
    // to registry and settings lookups. Each has exactly one expected answer.
    const Case cases[] = {
        {"nothing", [](HostClient &c) { ::shutdown(c.socket(), SHUT_WR); }, error("NoInitialMessage")},
        {"garbage",
         [](HostClient &c) {
             // The length is correct here, so it is the body that fails to decode.
             c.sendRaw(framedBytes(Data{'n', 'o', 'p', 'e'}));
         },
         error("NoInitialMessage")},
        {"truncated",
         [](HostClient &c) {
             c.sendTruncated(Value::dictionary({{"Command", "GetDeviceRegistry"}}), 9);
         },
         error("NoInitialMessage")},
        {"oversize",
         [](HostClient &c) {
             // A header alone, announcing 0x00100001 = 1048577 bytes, one more than 1 MiB. No body
             // follows, so the error has to come from the length.
             c.sendRaw(Data{0x00, 0x10, 0x00, 0x01});
         },
         error("NoInitialMessage")},
        {"not a dictionary", frame(Value::array({"GetDeviceRegistry"})), error("NoInitialMessage")},
        {"no command", frame(Value::dictionary({{"command", "GetDeviceRegistry"}})),
         error("NoCommandInMessage")},
        {"bogus command", frame(Value::dictionary({{"Command", "Bogus"}})), error("UnsupportedCommand")},
        {"command no string", frame(Value::dictionary({{"Command", 7}})), error("UnsupportedCommand")},
        {"device list", frame(Value::dictionary({{"Command", "GetDeviceRegistry"}})),
         Value::dictionary({{"PairedDevicesArray", Value::array({"UDID-A", "UDID-B"})}})},
        {"no identifier",
         frame(Value::dictionary({{"Command", "GetValueFromRegistry"}, {"GetValueKeyKey", "SerialNumber"}})),
         error("MalformedCommand")},
        {"no key",
         frame(Value::dictionary({{"Command", "GetValueFromRegistry"}, {"GetValuePellitUDIDKey", "UDID-A"}})),
         error("MalformedCommand")},
        {"identifier no string",
         frame(Value::dictionary({{"Command", "GetValueFromRegistry"},
                                  {"GetValuePellitUDIDKey", 1},
                                  {"GetValueKeyKey", "SerialNumber"}})),
         error("MalformedCommand")},
        {"unknown identifier", frame(getValue("UDID-Z", "SerialNumber")), error("NoMatchingCuffet")},
        {"serial number", frame(getValue("UDID-A", "SerialNumber")),
         Value::dictionary({{"RetrievedValueDictionary", Value::dictionary({{"SerialNumber", "SER-A"}})}})},
        {"capacity", frame(getValue("UDID-A", "TotalDataCapacity")),
         Value::dictionary(
             {{"RetrievedValueDictionary", Value::dictionary({{"TotalDataCapacity", 34359738368LL}})}})},
        {"second device", frame(getValue("UDID-B", "SerialNumber")),
         Value::dictionary({{"RetrievedValueDictionary", Value::dictionary({{"SerialNumber", "SER-B"}})}})},
        {"key in neither table", frame(getValue("UDID-A", "FavouriteColour")), error("UnsupportedCuffetKey")},
        {"registry key without value", frame(getValue("UDID-B", "DeviceName")),
         error("UnsupportedCuffetKey")},
        {"settings key", frame(getValue("UDID-A", "BatteryCurrentCapacity")),
         Value::dictionary(
             {{"RetrievedValueDictionary", Value::dictionary({{"BatteryCurrentCapacity", 87}})}})},
        {"settings key of another device", frame(getValue("UDID-B", "BatteryCurrentCapacity")),
         error("UnsupportedCuffetKey")},
    };
    // Every row gets a new connection, because the proxy closes after its answer.
    for (const Case &c : cases) {
        HostClient client = connect();
        c.send(client);
        EXPECT_EQ(client.readUntilClosed(), std::vector<Value>{c.answer}) << c.name;
    }
    // One close for each row; the count follows the table when rows are added.
    EXPECT_EQ(closedSinceSetUp(), std::size(cases));
    EXPECT_TRUE(env_.log().contains("Got nil UDID from device: WATCH-C"));
    EXPECT_TRUE(env_.log().contains("Settings values are only available for the active device: UDID-B"));
    EXPECT_TRUE(env_.log().contains("handle_connection:"));
}

TEST_F(ProxyTest, WithoutDevicesThereIsNothingToList) {
    EXPECT_EQ(ask(Value::dictionary({{"Command", "GetDeviceRegistry"}})),
              std::vector<Value>{error("NoPairedCuffets")});
    // A registry holding only a device without an identifier gives the same error as an empty one.
    registry({deviceC()});
    EXPECT_EQ(ask(Value::dictionary({{"Command", "GetDeviceRegistry"}})),
              std::vector<Value>{error("NoPairedCuffets")});
    EXPECT_TRUE(env_.log().contains("Companion has no paired devices"));
}

TEST_F(ProxyTest, TheWristSettingsErrorsAndSilenceHaveTheirCodes) {
    registry({deviceA()});
    using Side = tellis::testing::Pair::Side;
    pair_->about(Side::Phone, "error");
    EXPECT_EQ(ask(getValue("UDID-A", "BatteryIsCharging")), std::vector<Value>{error("ErrorReply")});
    // The wrist does answer, but with the charging state, while the next request asks for the
    // storage key. A reply that lacks the wanted value is a different error from an error reply.
    pair_->about(Side::Phone, "answer", Value::dictionary({{"BatteryIsCharging", true}}));
    EXPECT_EQ(ask(getValue("UDID-A", "AmountDataAvailable")), std::vector<Value>{error("UnexpectedReply")});
    EXPECT_TRUE(env_.log().contains("FSS value missing for key: AmountDataAvailable : AvailableStorage"));

    // Unanswered: the handler waits one second of the clock.
    pair_->about(Side::Phone, "silent");
    HostClient client = connect();
    ASSERT_EQ(client.send(getValue("UDID-A", "BatteryIsCharging")), 0);
    // Reading blocks until the proxy closes, so it runs on another thread while this one moves the
    // clock.
    auto answers = std::async(std::launch::async, [&] { return client.readUntilClosed(); });
    ASSERT_TRUE(testing_support::eventually(
        [&] { return env_.log().contains("Received command") || platform::Clock::pendingDeadlines() > 0; }));
    // Start and end are both taken from the test's own clock, so the difference is simulated time,
    // not the time the test takes.
    const auto start = platform::Clock::monotonic();
    // Each round allows 1 ms of real time for the answer, then moves the clock by 100 ms. A
    // one-second wait therefore needs ten steps after the handler has set its deadline.
    while (answers.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        platform::Clock::advance(std::chrono::milliseconds(100));
    EXPECT_EQ(answers.get(), std::vector<Value>{error("TimeoutReply")});
    const auto waited = platform::Clock::monotonic() - start;
    // The lower bound shows that the handler did wait. The upper one is wide because the clock may
    // move on several steps while the other threads catch up.
    EXPECT_GE(waited, platform::seconds(1));
    EXPECT_LT(waited, platform::seconds(30));
    EXPECT_TRUE(env_.log().contains("Timeout waiting for reply from getAboutInfo"));
    // Two answered requests and the silent one make three connections.
    EXPECT_EQ(closedSinceSetUp(), 3u);
}

TEST_F(ProxyTest, OnlyTheFirstErrorCodeGoesOut) {
    HostClient client = connect();
    // Waits until the proxy is handling this idle client, so that its connection is sure to be
    // among those counted at the end.
    ASSERT_TRUE(testing_support::eventually([] { return platform::xpc::Service::transactionCount() > 0; }));
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    HostClient host{platform::xpc::FileDescriptor(pair[0])};
    {
        // Built by hand on one end of the pair, so no handler sends or closes anything on it; the
        // host reads from the other end.
        tessovar::TVXHostConnection record(
            std::make_shared<Brevock::BrevockConnection>(platform::xpc::FileDescriptor(pair[1])),
            Value::dictionary());
        tessovar::secure_send_error(record, "NoMatchingCuffet");
        // The first call has marked the record, so this code must not reach the host.
        tessovar::secure_send_error(record, "TimeoutReply");
        record.close();
        // Repeated on purpose: a second close must neither fail nor add to the count.
        record.close();
    }
    EXPECT_EQ(host.readUntilClosed(), std::vector<Value>{error("NoMatchingCuffet")});
    client.close();
    // One close for the record and one for the idle client, which shows that the repeated close()
    // was not counted.
    EXPECT_EQ(closedSinceSetUp(), 2u);
}
